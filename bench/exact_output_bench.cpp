// The exact-mass end of a run on the many-composition file (1500 trajectories, about 87700
// exact-mass keys), each step timed on one thread and on all hardware threads:
// - fill: tdict and mdict filled with set_all from empty 1024-bucket dictionaries, the keys in an
//   order that mixes the buckets as the accumulator's shards do, each key's texts next to the
//   one before it as the accumulator hands them over; side by side with a dictionary that
//   holds each text in a string of its own (bench/baseline_hashdict), which must come out with
//   the same entries in the same order;
// - listing: list_exact_masses over the run's dictionaries;
// - writers: accuratemass.jdx and formula.txt written from that listing (not committed).
// The summary gives each time and the ratio baseline / program of the fill.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "baseline_hashdict.hpp"
#include "bench_support.hpp"
#include "driver/first_pass.hpp"
#include "driver/settings.hpp"
#include "generator.hpp"
#include "output/exact_listing.hpp"
#include "output/formula_list.hpp"
#include "output/jcamp.hpp"
#include "spectrum/accumulate.hpp"
#include "spectrum/random_table.hpp"
#include "support/console.hpp"
#include "support/normdraw.hpp"
#include "support/output_file.hpp"

namespace {

namespace fs = std::filesystem;
using vistra::bench::collecting_reporter;

int all_threads() { return std::max(1, static_cast<int>(std::thread::hardware_concurrency())); }
int threads_of(const benchmark::State& state) {
    return state.range(0) == 0 ? all_threads() : static_cast<int>(state.range(0));
}

struct workload {
    fs::path dir;
    vistra::spectrum sp;
    // The fill's input: texts one after the other, the views into them.
    std::string texts;
    std::vector<std::string_view> keys, values, formulas;
};

workload& many() {
    static workload* w = [] {
        auto* wl = new workload;
        wl->dir = fs::path(VISTRA_BENCH_DATA) / "exact_many";
        fs::create_directories(wl->dir);
        const std::string file = (wl->dir / "zurak.res").string();
        {
            std::ofstream out(file, std::ios::binary);
            vistra::gen::generate(vistra::gen::many_composition_file(), out, nullptr);
        }
        std::ostringstream out, err;
        vistra::console con(out, err);
        vistra::settings cfg;
        cfg.fname = file;
        cfg.res_kind = vistra::record_layout::ei;
        cfg.threads = all_threads();
        const vistra::first_pass_counts counts = vistra::first_pass(cfg, con);
        wl->sp = vistra::second_pass(cfg, counts, vistra::draw_random_table(counts), con);

        // Every bucket's entries in their order, the buckets mixed by a shuffle of their turns.
        const vistra::dictionary_t& t = wl->sp.tdict;
        std::vector<std::vector<std::pair<std::string, std::string>>> by_bucket(
            static_cast<std::size_t>(t.dict_size));
        t.for_each([&](std::string_view k, std::string_view v) {
            by_bucket[static_cast<std::size_t>(t.djb2(k))].emplace_back(std::string(k), std::string(v));
        });
        std::vector<int> turns;
        for (std::size_t b = 0; b < by_bucket.size(); ++b)
            turns.insert(turns.end(), by_bucket[b].size(), static_cast<int>(b));
        vistra::xoshiro256ss g = vistra::initial_generator;
        for (std::size_t i = turns.size(); i > 1; --i)
            std::swap(turns[i - 1], turns[g.next() % i]);
        std::vector<std::size_t> taken(by_bucket.size(), 0);
        std::vector<std::size_t> at;
        for (int b : turns) {
            const auto& [k, v] = by_bucket[static_cast<std::size_t>(b)][taken[static_cast<std::size_t>(b)]++];
            const std::optional<std::string_view> f = wl->sp.mdict.value_of(k);
            if (!f) throw std::runtime_error("a key without formula");
            for (std::string_view s : {std::string_view(k), std::string_view(v), std::string_view(*f)}) {
                at.push_back(wl->texts.size());
                wl->texts += s;
            }
        }
        at.push_back(wl->texts.size());
        const std::string_view all(wl->texts);
        for (std::size_t i = 0; i + 3 < at.size(); i += 3) {
            wl->keys.push_back(all.substr(at[i], at[i + 1] - at[i]));
            wl->values.push_back(all.substr(at[i + 1], at[i + 2] - at[i + 1]));
            wl->formulas.push_back(all.substr(at[i + 2], at[i + 3] - at[i + 2]));
        }
        return wl;
    }();
    return *w;
}

template <class Dict>
std::vector<std::string> entries_of(const Dict& d) {
    std::vector<std::string> list;
    d.for_each([&](const auto& k, const auto& v) {
        list.push_back(std::string(k) + '\n' + std::string(v));
    });
    return list;
}

template <class Dict>
void fill(benchmark::State& state) {
    workload& w = many();
    const int threads = threads_of(state);
    {
        // Both dictionaries must end as the run's did.
        Dict t, m;
        t.init(1024);
        m.init(1024);
        t.set_all(w.keys, w.values, threads);
        m.set_all(w.keys, w.formulas, threads);
        if (entries_of(t) != entries_of(w.sp.tdict) || entries_of(m) != entries_of(w.sp.mdict))
            state.SkipWithError("the filled dictionaries differ from the run's");
    }
    for (auto _ : state) {
        auto* t = new Dict;
        auto* m = new Dict;
        t->init(1024);
        m->init(1024);
        t->set_all(w.keys, w.values, threads);
        m->set_all(w.keys, w.formulas, threads);
        benchmark::DoNotOptimize(t);
        benchmark::DoNotOptimize(m);
        state.PauseTiming();
        delete t;
        delete m;
        state.ResumeTiming();
    }
    state.counters["keys"] = static_cast<double>(w.keys.size());
}
void BM_fill(benchmark::State& state) { fill<vistra::dictionary_t>(state); }
void BM_fill_baseline(benchmark::State& state) { fill<vistra::baseline::dictionary_t>(state); }
BENCHMARK(BM_fill)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();
BENCHMARK(BM_fill_baseline)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();

void BM_listing(benchmark::State& state) {
    workload& w = many();
    const int threads = threads_of(state);
    for (auto _ : state) {
        auto* l = new vistra::exact_listing(vistra::list_exact_masses(w.sp, threads));
        benchmark::DoNotOptimize(l);
        state.PauseTiming();
        delete l;
        state.ResumeTiming();
    }
}
BENCHMARK(BM_listing)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();

void BM_writers(benchmark::State& state) {
    workload& w = many();
    const vistra::exact_listing l = vistra::list_exact_masses(w.sp, threads_of(state));
    const fs::path here = fs::current_path();
    fs::current_path(w.dir);
    std::ostringstream out, err;
    vistra::console con(out, err);
    for (auto _ : state) {
        auto* files = new vistra::pending_outputs;
        vistra::write_accuratemass_jdx(l, threads_of(state), con, *files);
        vistra::write_formula_list(l, threads_of(state), con, *files);
        state.PauseTiming();
        delete files;   // uncommitted: removed
        out.str("");
        state.ResumeTiming();
    }
    fs::current_path(here);
}
BENCHMARK(BM_writers)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    collecting_reporter rep;
    if (!vistra::bench::run_benchmarks(argc, argv, rep)) return 1;
    std::printf("\nexact-mass end of the many-composition file (ms)\n");
    for (const char* t : {"1", "0"}) {
        const std::string th = std::string(t) == "0" ? "all threads" : "1 thread";
        const double fb = rep.get("BM_fill_baseline/" + std::string(t)), fp = rep.get("BM_fill/" + std::string(t));
        if (fb > 0 && fp > 0)
            std::printf("  fill, %-11s  baseline %7.2f  program %7.2f  ratio %5.2f\n", th.c_str(),
                        1e3 * fb, 1e3 * fp, fb / fp);
        const double ls = rep.get("BM_listing/" + std::string(t)), wr = rep.get("BM_writers/" + std::string(t));
        if (ls > 0) std::printf("  listing, %-11s %7.2f\n", th.c_str(), 1e3 * ls);
        if (wr > 0) std::printf("  writers, %-11s %7.2f\n", th.c_str(), 1e3 * wr);
    }
    return 0;
}
