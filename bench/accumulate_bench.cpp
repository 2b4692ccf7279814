// The exact-mass sums of the many-composition file, side by side in one run:
// - the quad operators on every key of every fragment in turn (last = what the last text reads
//   back as + 0.00002 x draws x weight, each sum's text at the end), one hash map of keys: the
//   baseline;
// - the accumulator's additions (add_all) on 1 and on all hardware threads;
// - writing its sums' texts into the dictionaries (store) on 1 and on all threads.
// Before timing, every key's text is checked to be the baseline's.
#include <benchmark/benchmark.h>

#include "bench_support.hpp"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "driver/result_reader.hpp"
#include "driver/settings.hpp"
#include "generator.hpp"
#include "spectrum/accumulate.hpp"
#include "spectrum/isotope.hpp"
#include "spectrum/isotope_table.hpp"
#include "spectrum/sixdec.hpp"

namespace {

using vistra::bench::collecting_reporter;

// hardware_concurrency() may return 0 when the count cannot be determined; the max keeps the
// result usable as a thread count.
int all_threads() { return std::max(1, static_cast<int>(std::thread::hardware_concurrency())); }

// The charged fragments of the file in record order, with their patterns as the program samples
// them.
struct workload {
    std::string file;
    // Filled through prepare_patterns() and isotope(), whose results pats points to, so it stays
    // next to those pointers for as long as they are used.
    vistra::pattern_cache cache;
    // pats, weights and formulas run in parallel: index a means the same fragment in all three.
    std::vector<const vistra::pattern*> pats;
    std::vector<double> weights;
    std::vector<std::string> formulas;
    // Counts repeats: two fragments with 3 and 4 keys add 7 here, even where they share keys,
    // while want holds each key once.
    std::size_t key_adds = 0;
    std::unordered_map<std::string, std::string> want;   // key -> text, by the quad operators
};

// The baseline: every sum through the quad operators, as the text is written and read back.
std::unordered_map<std::string, vistra::quad> quad_sums(const workload& w) {
    std::unordered_map<std::string, vistra::quad> last;
    for (std::size_t a = 0; a < w.pats.size(); ++a) {
        const vistra::quad weight = w.weights[a];
        for (const vistra::pattern_key& k : w.pats[a]->keys) {
            // The product is formed in integer units of the sixth decimal before it becomes a
            // quad: a count of 5 gives 100, that is 0.000100 = 5 x 0.00002, and only then comes
            // the weight.
            const vistra::quad p =
                vistra::quad_from_fixed(20ull * static_cast<unsigned>(k.count), 6) * weight;
            // A new key starts with p as it is. A later hit first passes the old sum through its
            // six-decimal text, so three hits give stored(stored(p1) + p2) + p3. Because of this
            // rounding in between, the fragments must be taken in record order, and the returned
            // sum itself is not yet rounded.
            auto [it, fresh] = last.try_emplace(k.key, p);
            if (!fresh) it->second = vistra::sixdec_stored(it->second) + p;
        }
    }
    return last;
}

workload& the_workload() {
    // Built on the first call only and never freed, so references stay valid until the process
    // ends. The benchmarks call this ahead of their timing loops, which keeps generation and
    // sampling out of the measured time.
    static workload* w = [] {
        auto* wl = new workload;
        wl->file = std::string(VISTRA_BENCH_DATA) + "/accumulate_many.res";
        {
            // The block closes the stream, so the whole file is flushed before the reader opens
            // it.
            std::ofstream out(wl->file, std::ios::binary);
            vistra::gen::generate(vistra::gen::many_composition_file(), out, nullptr);
        }
        const vistra::settings cfg;
        std::vector<vistra::fragment_record> recs;
        long long atoms = 0;
        {
            vistra::result_reader rd(wl->file, vistra::record_layout::ei);
            while (const vistra::fragment_record* r = rd.next())
                if (vistra::above_threshold(cfg, vistra::fragment_weight(cfg, r->chrg)) &&
                    r->natoms > 0) {
                    // Records are copied because they are used after the reader is gone. The
                    // largest atom count is taken over the kept records only, since just these are
                    // sampled from the table.
                    recs.push_back(*r);
                    atoms = std::max(atoms, r->natoms);
                }
        }
        vistra::first_pass_counts counts;
        counts.maxatoms = atoms;
        const vistra::random_table table =
            vistra::draw_random_table(counts, vistra::ndraw_default, all_threads());
        std::vector<std::vector<vistra::atom_run>> comps;
        for (const auto& r : recs) comps.push_back(vistra::atom_runs(r.iat.data(), r.nat.data(), r.nelem));
        // The compositions, the flag, the table and the cache here are the same ones isotope()
        // gets below; change them together.
        vistra::prepare_patterns(comps, false, table, all_threads(), wl->cache);
        for (std::size_t i = 0; i < recs.size(); ++i) {
            wl->pats.push_back(&vistra::isotope(comps[i], false, table, wl->cache));
            wl->weights.push_back(recs[i].chrg);
            wl->formulas.push_back(
                vistra::sum_formula(recs[i].iat.data(), recs[i].nat.data(), recs[i].nelem));
            wl->key_adds += wl->pats.back()->keys.size();
        }
        for (const auto& [k, v] : quad_sums(*wl)) wl->want[k] = vistra::sixdec_text(v);
        return wl;
    }();
    return *w;
}

std::vector<vistra::exact_accumulator::addition> additions(const workload& w,
                                                          vistra::exact_accumulator& acc) {
    std::vector<vistra::exact_accumulator::addition> adds;
    // Formula ids come from acc, so the list belongs to that accumulator and has to be built anew
    // for each one.
    for (std::size_t a = 0; a < w.pats.size(); ++a)
        adds.push_back({w.pats[a], w.weights[a], acc.formula_id(w.formulas[a])});
    return adds;
}

bool same_texts(const workload& w, const vistra::exact_accumulator& acc) {
    vistra::spectrum sp;
    acc.store(sp.tdict, sp.mdict, 1);
    std::vector<std::string> keys;
    sp.tdict.show(keys);
    // With equal counts, finding every listed key in want with the same text is enough to show
    // that neither side has an extra key. Only the mass sums are compared, not the formulas in
    // mdict.
    if (keys.size() != w.want.size()) return false;
    for (const auto& k : keys) {
        const auto it = w.want.find(k);
        if (it == w.want.end() || it->second != sp.tdict.get(k)) return false;
    }
    return true;
}

void BM_quad_operators(benchmark::State& state) {
    const workload& w = the_workload();
    for (auto _ : state) {
        auto sums = quad_sums(w);
        benchmark::DoNotOptimize(sums.size());
    }
}
BENCHMARK(BM_quad_operators)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// Arg: threads (0: all hardware threads).
int threads_of(const benchmark::State& state) {
    return state.range(0) == 0 ? all_threads() : static_cast<int>(state.range(0));
}

void BM_add_all(benchmark::State& state) {
    const workload& w = the_workload();
    const int threads = threads_of(state);
    {
        vistra::exact_accumulator acc;
        acc.add_all(additions(w, acc), threads);
        // Checked with the thread count about to be timed. After an error the reporter keeps no
        // time for this run, so its line is absent from the summary.
        if (!same_texts(w, acc)) {
            state.SkipWithError("the accumulator's texts differ from the quad operators'");
            return;
        }
    }
    for (auto _ : state) {
        state.PauseTiming();
        // Every iteration needs an empty accumulator, as sums would otherwise pile up; creating
        // it, assigning formula ids and freeing it happen while the clock is stopped.
        auto acc = std::make_unique<vistra::exact_accumulator>();
        const auto adds = additions(w, *acc);
        state.ResumeTiming();
        acc->add_all(adds, threads);
        state.PauseTiming();
        acc.reset();
        state.ResumeTiming();
    }
    state.counters["key_adds"] = static_cast<double>(w.key_adds);
}
// Wall-clock time is used because the work of helper threads does not show in the calling thread's
// CPU time.
BENCHMARK(BM_add_all)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();

void BM_store(benchmark::State& state) {
    const workload& w = the_workload();
    const int threads = threads_of(state);
    // Filled once and then stored repeatedly; only the receiving spectrum is new in each
    // iteration, so the dictionaries start out the same every time.
    vistra::exact_accumulator acc;
    acc.add_all(additions(w, acc), threads);
    for (auto _ : state) {
        state.PauseTiming();
        auto sp = std::make_unique<vistra::spectrum>();
        state.ResumeTiming();
        acc.store(sp->tdict, sp->mdict, threads);
        state.PauseTiming();
        sp.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_store)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    collecting_reporter rep;
    if (!vistra::bench::run_benchmarks(argc, argv, rep)) return 1;
    const workload& w = the_workload();
    std::printf("\n%s: %zu charged fragments, %zu additions onto keys, %zu distinct keys\n",
                w.file.c_str(), w.pats.size(), w.key_adds, w.want.size());
    // Negative when a command-line filter left the baseline out; then no table is printed, not
    // even the store times. The reporter keeps wall time for this benchmark too, so the ratios
    // compare like with like.
    const double base = rep.get("BM_quad_operators");
    if (base <= 0) return 0;
    std::printf("  %-36s %9.3f ms  %6.1f x\n", "quad operators (baseline):", base * 1e3, 1.0);
    for (int t : {1, 0}) {
        // The name carries the registered argument, so all threads is looked up as "/0" although
        // the label prints the real number. The ratio is baseline over this time: 0.8 s against
        // 0.1 s prints 8.0 x.
        const double s = rep.get("BM_add_all/" + std::to_string(t));
        if (s > 0)
            std::printf("  %-36s %9.3f ms  %6.1f x\n",
                        ("add_all, " + std::to_string(t == 0 ? all_threads() : t) + " thread(s):")
                            .c_str(),
                        s * 1e3, base / s);
    }
    // No ratio here, as the baseline loop writes no dictionaries to compare with.
    for (int t : {1, 0}) {
        const double s = rep.get("BM_store/" + std::to_string(t));
        if (s > 0)
            std::printf("  %-36s %9.3f ms\n",
                        ("store, " + std::to_string(t == 0 ? all_threads() : t) + " thread(s):")
                            .c_str(),
                        s * 1e3);
    }
    return 0;
}
