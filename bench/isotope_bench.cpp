// The isotope path on the records of a realistic run (about 2500 trajectories, 10000 records of
// a ~100-atom parent): the literal per-draw form (reference isotope_literal, which formats, looks
// up and rewrites a text for every draw, and add_literal, which adds the pattern's texts to tdict
// key by key) against the program's form (isotope + add_pattern), measured in the same process;
// the program ends by printing their ratio. Both make a fragment's pattern and add it to the
// spectrum: tmass, tdict and mdict.
//
// The fast form runs over every used record, starting each iteration from an empty pattern cache
// and spectrum as a run does. The literal form would take many minutes over all of them, so it
// runs over an evenly spaced sample and its time per record is extrapolated to the full set.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "driver/result_reader.hpp"
#include "driver/settings.hpp"
#include "generator.hpp"
#include "reference/literal.hpp"
#include "spectrum/accumulate.hpp"
#include "spectrum/isotope.hpp"
#include "spectrum/isotope_table.hpp"
#include "spectrum/random_table.hpp"

namespace {

// One pattern onto the spectrum, as the second pass adds it.
void add_pattern(vistra::spectrum& sp, vistra::exact_accumulator& acc, const vistra::pattern& pat,
                 double weight, std::string_view formula) {
    vistra::add_to_tmass(sp, pat, weight);
    acc.add_all({{&pat, weight, acc.formula_id(formula)}}, 1);
}

constexpr int literal_sample = 24;   // records timed in the literal form

struct fragment_input {
    std::string formula;
    double weight = 0.0;
    std::vector<int> idum;                 // the literal form's input: one Z per atom
    std::vector<vistra::atom_run> runs;    // the program's input
};

struct workload {
    std::string file;
    long long records = 0;                 // all records of the file
    std::vector<fragment_input> used;      // records above the default charge threshold
    std::vector<std::size_t> sample;       // indices into used for the literal form
    long long distinct = 0;                // distinct atom lists among used
    vistra::random_table table;
};

workload& the_workload() {
    static workload* w = [] {
        auto* wl = new workload;
        wl->file = std::string(VISTRA_BENCH_DATA) + "/isotope_10k.res";
        vistra::gen::gen_options opt;
        opt.trajectories = 2500;
        opt.records_per_trj = 4;
        opt.parent = "C40H46N6O5S2ClBr";
        opt.seed = 11;
        {
            std::ofstream out(wl->file, std::ios::binary);
            vistra::gen::generate(opt, out, nullptr);
        }
        vistra::settings cfg;
        cfg.fname = wl->file;
        cfg.res_kind = vistra::record_layout::ei;
        std::set<std::vector<int>> lists;
        vistra::first_pass_counts counts;
        {
            vistra::result_reader rd(cfg.fname, cfg.res_kind);
            while (const vistra::fragment_record* r = rd.next()) {
                ++wl->records;
                const double weight = vistra::fragment_weight(cfg, r->chrg);
                if (!vistra::above_threshold(cfg, weight)) continue;
                fragment_input f;
                f.formula = vistra::sum_formula(r->iat.data(), r->nat.data(), r->nelem);
                f.weight = weight;
                for (int k = 0; k < r->nelem; ++k) {
                    const auto e = static_cast<std::size_t>(k);
                    f.idum.insert(f.idum.end(), static_cast<std::size_t>(r->nat[e]), r->iat[e]);
                }
                if (f.idum.empty()) continue;
                f.runs = vistra::atom_runs(r->iat.data(), r->nat.data(), r->nelem);
                counts.maxatoms =
                    std::max(counts.maxatoms, static_cast<long long>(f.idum.size()));
                lists.insert(f.idum);
                wl->used.push_back(std::move(f));
            }
        }
        wl->distinct = static_cast<long long>(lists.size());
        wl->table = vistra::draw_random_table(counts);
        const std::size_t n = wl->used.size();
        for (int i = 0; i < literal_sample && n > 0; ++i)
            wl->sample.push_back(static_cast<std::size_t>(i) * n / literal_sample);
        return wl;
    }();
    return *w;
}

void BM_isotope_fast(benchmark::State& state) {
    const workload& w = the_workload();
    for (auto _ : state) {
        vistra::pattern_cache cache;
        vistra::spectrum sp;
        vistra::exact_accumulator acc;
        for (const auto& f : w.used)
            add_pattern(sp, acc, vistra::isotope(f.runs, false, w.table, cache), f.weight,
                                f.formula);
        acc.store(sp.tdict, sp.mdict);
        benchmark::DoNotOptimize(sp.tmass.data());
        benchmark::ClobberMemory();
    }
    state.counters["records"] = static_cast<double>(w.used.size());
    state.counters["distinct"] = static_cast<double>(w.distinct);
}
BENCHMARK(BM_isotope_fast)->Unit(benchmark::kMillisecond)->MinTime(3.0);

void BM_isotope_literal_sample(benchmark::State& state) {
    const workload& w = the_workload();
    for (auto _ : state) {
        vistra::reference::literal_spectrum sp;
        sp.tdict.init(1024);
        sp.mdict.init(1024);
        for (std::size_t i : w.sample) {
            const auto& f = w.used[i];
            const vistra::reference::literal_pattern pat =
                vistra::reference::isotope_literal(f.idum, w.table, false, sp.mdict, f.formula);
            for (std::size_t j = 0; j < pat.mass.size(); ++j)
                sp.tmass[static_cast<std::size_t>(pat.mass[j])] += f.weight * pat.mint[j];
            vistra::reference::add_literal(sp.tdict, pat.dict, f.weight);
        }
        benchmark::DoNotOptimize(sp.tmass.data());
        benchmark::ClobberMemory();
    }
    state.counters["records"] = static_cast<double>(w.sample.size());
}
BENCHMARK(BM_isotope_literal_sample)->Unit(benchmark::kSecond)->Iterations(1);

// Collects the time per iteration of each benchmark while printing as usual.
class collecting_reporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> seconds;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& r : runs)
            if (r.run_type == Run::RT_Iteration && !r.error_occurred)
                seconds[r.run_name.function_name] =
                    r.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(r.time_unit);
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    collecting_reporter rep;
    benchmark::RunSpecifiedBenchmarks(&rep);
    benchmark::Shutdown();

    const auto fast = rep.seconds.find("BM_isotope_fast");
    const auto lit = rep.seconds.find("BM_isotope_literal_sample");
    if (fast == rep.seconds.end() || lit == rep.seconds.end()) return 0;
    const workload& w = the_workload();
    const double n = static_cast<double>(w.used.size());
    const double per_record = lit->second / static_cast<double>(w.sample.size());
    const double literal_all = per_record * n;
    double atoms_all = 0.0, atoms_sample = 0.0;
    for (const auto& f : w.used) atoms_all += static_cast<double>(f.idum.size());
    for (std::size_t i : w.sample) atoms_sample += static_cast<double>(w.used[i].idum.size());
    std::printf("\nisotope path over %s: %lld records, %.0f above the charge threshold, "
                "%lld distinct atom lists, largest %lld atoms\n",
                w.file.c_str(), w.records, n, w.distinct, w.table.rows);
    std::printf("  fast    (isotope + add_pattern), all %.0f records: %.3f s\n", n,
                fast->second);
    std::printf("  literal (isotope_literal + add_literal), %zu evenly spaced records (mean %.1f "
                "atoms; all: %.1f): %.3f s = %.4f s per record; extrapolated to %.0f records: "
                "%.1f s\n",
                w.sample.size(), atoms_sample / static_cast<double>(w.sample.size()),
                atoms_all / n, lit->second, per_record, n, literal_all);
    std::printf("  ratio literal / fast: %.0f x\n", literal_all / fast->second);
    return 0;
}
