// The literal per-draw path against the program, side by side in one process, on two generated
// files: the heavy file (2500 trajectories, about 10400 records of a 101-atom parent, few
// distinct compositions) and the many-composition file (1500 trajectories, about 6150 records of
// a 94-atom parent with hydrogen shifts and varied neutrals: about a third of the charged records
// are distinct compositions). For each file:
// - literal: the test reference's isotope_literal (a text formatted, looked up and rewritten for
//   every draw) and add_literal (the pattern's texts added to tdict key by key) over an evenly
//   spaced sample of the records a run uses, its time per record extrapolated to all of them
//   (the whole set would take many minutes);
// - engine: the patterns of all distinct compositions sampled together (prepare_patterns), then
//   isotope, add_to_tmass and the exact-mass accumulator over all used records, on one thread,
//   from an empty pattern cache and spectrum each iteration;
// - sampling: sample_compositions over every distinct used composition (sampling plus counting
//   of the exact sums), on one thread and on all hardware threads;
// - whole run: the built vistra run as a child process in a directory holding the file and its
//   exp.dat, with the Grace template in HOME, with VISTRA_THREADS=1 and without it (all
//   hardware threads); one more run under GNU time gives its peak resident memory.
// The summary at the end gives each time and the ratios of the literal path to the engine and
// to the whole run.
#include <benchmark/benchmark.h>

#include "bench_support.hpp"
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "driver/result_reader.hpp"
#include "driver/settings.hpp"
#include "generator.hpp"
#include "reference/literal.hpp"
#include "spectrum/accumulate.hpp"
#include "spectrum/isotope.hpp"
#include "spectrum/isotope_table.hpp"
#include "spectrum/random_table.hpp"
#include "spectrum/sampling.hpp"

namespace {

using vistra::bench::collecting_reporter;

namespace fs = std::filesystem;

struct fragment_input {
    std::string formula;
    double weight = 0.0;
    std::vector<int> idum;                 // the literal form's input: one Z per atom
    std::vector<vistra::atom_run> runs;    // the program's input
};

struct workload {
    std::string title, gen_text;
    fs::path dir, home;                    // the run's directory (zurak.res, exp.dat) and HOME
    long long records = 0;                 // all records of the file
    std::vector<fragment_input> used;      // records above the default charge threshold
    std::vector<std::size_t> sample;       // indices into used for the literal form
    vistra::random_table table;
    // The sampler's input: every distinct used composition once, in order of first record.
    std::unique_ptr<vistra::isotope_table> iso = std::make_unique<vistra::isotope_table>();
    std::vector<vistra::isotope_intervals> elements;
    std::vector<vistra::sampling_composition> comps;
    std::vector<std::vector<vistra::atom_run>> distinct_runs;   // the same, as the engine takes them
};

int all_threads() { return std::max(1, static_cast<int>(std::thread::hardware_concurrency())); }

std::string generator_text(const vistra::gen::gen_options& o) {
    char buf[200];
    std::snprintf(buf, sizeof buf, "--trajectories %lld --records-per-trj %g --parent %s --seed %llu%s",
                  o.trajectories, o.records_per_trj, o.parent.c_str(),
                  static_cast<unsigned long long>(o.seed), o.variants ? " --variants" : "");
    return buf;
}

workload* make_workload(const std::string& name, const std::string& title,
                        const vistra::gen::gen_options& opt, int literal_sample) {
    auto* wl = new workload;
    wl->title = title;
    wl->gen_text = generator_text(opt);
    wl->dir = fs::path(VISTRA_BENCH_DATA) / ("isotope_" + name);
    wl->home = wl->dir / "home";
    fs::create_directories(wl->home);
    fs::copy_file(fs::path(VISTRA_SOURCE_DIR) / "examples" / "mass_raw.agr",
                  wl->home / ".mass_raw.agr", fs::copy_options::overwrite_existing);
    const std::string file = (wl->dir / "zurak.res").string();
    {
        std::ofstream out(file, std::ios::binary);
        std::ofstream exp(wl->dir / "exp.dat", std::ios::binary);
        vistra::gen::generate(opt, out, &exp);
    }
    vistra::build_isotope_table(*wl->iso);
    wl->elements.resize(vistra::max_z + 1);
    for (int z = 1; z <= vistra::max_z; ++z)
        wl->elements[static_cast<std::size_t>(z)] = vistra::isotope_intervals_of(*wl->iso, z);

    const vistra::settings cfg;   // the defaults: EI records, charge threshold 0.001
    std::set<std::vector<std::pair<int, long long>>> seen;
    vistra::first_pass_counts counts;
    vistra::result_reader rd(file, vistra::record_layout::ei);
    while (const vistra::fragment_record* r = rd.next()) {
        ++wl->records;
        const double weight = vistra::fragment_weight(cfg, r->chrg);
        if (!vistra::generation_selected(cfg, r->gen) || !vistra::above_threshold(cfg, weight))
            continue;
        fragment_input f;
        f.formula = vistra::sum_formula(r->iat.data(), r->nat.data(), r->nelem);
        f.weight = weight;
        for (int k = 0; k < r->nelem; ++k) {
            const auto e = static_cast<std::size_t>(k);
            f.idum.insert(f.idum.end(), static_cast<std::size_t>(r->nat[e]), r->iat[e]);
        }
        if (f.idum.empty()) continue;
        f.runs = vistra::atom_runs(r->iat.data(), r->nat.data(), r->nelem);
        counts.maxatoms = std::max(counts.maxatoms, static_cast<long long>(f.idum.size()));
        std::vector<std::pair<int, long long>> key;
        vistra::sampling_composition comp;
        for (const auto& run : f.runs) {
            if (run.z < 1 || run.z > vistra::max_z) throw std::runtime_error("atomic number out of range");
            key.emplace_back(run.z, run.len);
            comp.push_back({&wl->elements[static_cast<std::size_t>(run.z)], run.len});
        }
        if (seen.insert(key).second) {
            wl->comps.push_back(std::move(comp));
            wl->distinct_runs.push_back(f.runs);
        }
        wl->used.push_back(std::move(f));
    }
    wl->table = vistra::draw_random_table(counts);
    const std::size_t n = wl->used.size();
    for (int i = 0; i < literal_sample && n > 0; ++i)
        wl->sample.push_back(static_cast<std::size_t>(i) * n / static_cast<std::size_t>(literal_sample));
    return wl;
}

workload& heavy() {
    static workload* w = [] {
        return make_workload("heavy", "heavy file", vistra::gen::heavy_file(), 24);
    }();
    return *w;
}

workload& many() {
    static workload* w = [] {
        return make_workload("many", "many-composition file", vistra::gen::many_composition_file(),
                             96);
    }();
    return *w;
}

using workload_fn = workload& (*)();

void BM_isotope_fast(benchmark::State& state, workload_fn get) {
    const workload& w = get();
    for (auto _ : state) {
        vistra::pattern_cache cache;
        vistra::spectrum sp;
        vistra::exact_accumulator acc;
        std::vector<vistra::exact_accumulator::addition> adds;
        vistra::prepare_patterns(w.distinct_runs, false, w.table, 1, cache);
        for (const auto& f : w.used) {
            const vistra::pattern& pat = vistra::isotope(f.runs, false, w.table, cache);
            vistra::add_to_tmass(sp, pat, f.weight);
            adds.push_back({&pat, f.weight, acc.formula_id(f.formula)});
        }
        acc.add_all(adds, 1);
        acc.store(sp.tdict, sp.mdict);
        benchmark::DoNotOptimize(sp.tmass.data());
        benchmark::ClobberMemory();
    }
    state.counters["records"] = static_cast<double>(w.used.size());
    state.counters["distinct"] = static_cast<double>(w.comps.size());
}
BENCHMARK_CAPTURE(BM_isotope_fast, heavy, heavy)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK_CAPTURE(BM_isotope_fast, many, many)->Unit(benchmark::kMillisecond)->MinTime(3.0);

void BM_isotope_literal_sample(benchmark::State& state, workload_fn get) {
    const workload& w = get();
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
BENCHMARK_CAPTURE(BM_isotope_literal_sample, heavy, heavy)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_isotope_literal_sample, many, many)->Unit(benchmark::kSecond)->Iterations(1);

// threads 0: all hardware threads.
void BM_sampling(benchmark::State& state, workload_fn get, int threads) {
    const workload& w = get();
    const int t = threads == 0 ? all_threads() : threads;
    vistra::sampling_options opt;
    opt.threads = t;
    for (auto _ : state) {
        auto r = vistra::sample_compositions(w.table.rnd.data(), w.table.rows, w.table.ndraw,
                                             w.comps, opt);
        benchmark::DoNotOptimize(r.data());
    }
    state.counters["threads"] = t;
    state.counters["compositions"] = static_cast<double>(w.comps.size());
}
BENCHMARK_CAPTURE(BM_sampling, heavy_1, heavy, 1)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();
BENCHMARK_CAPTURE(BM_sampling, heavy_all, heavy, 0)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();
BENCHMARK_CAPTURE(BM_sampling, many_1, many, 1)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK_CAPTURE(BM_sampling, many_all, many, 0)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

// Largest resident memory of the whole runs, by workload and thread argument.
std::map<std::pair<const workload*, int>, long> peak_kb;

// One run of vistra in w.dir, true when it exits 0. With time_file, the run goes through GNU
// time, which writes the peak resident memory in kB there: the peak that wait4 gives for a
// child of this process would include this process's own memory. The child is started with
// posix_spawn, which does not copy this process's page tables as fork does: with the literal
// path's data in memory, that copy alone would add milliseconds to every timed run.
bool run_vistra(const workload& w, int threads, const char* time_file = nullptr) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string_view v(*e);
        if (!v.starts_with("HOME=") && !v.starts_with("VISTRA_THREADS=")) env.emplace_back(v);
    }
    env.push_back("HOME=" + w.home.string());
    if (threads > 0) env.push_back("VISTRA_THREADS=" + std::to_string(threads));
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    std::vector<std::string> args = {"vistra"};
    const char* exe = VISTRA_EXE;
    if (time_file) {
        args = {"time", "-f", "%M", "-o", time_file, VISTRA_EXE};
        exe = "/usr/bin/time";
    }
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t fa;
    if (::posix_spawn_file_actions_init(&fa) != 0) return false;
    bool ok = ::posix_spawn_file_actions_addchdir_np(&fa, w.dir.c_str()) == 0 &&
              ::posix_spawn_file_actions_addopen(&fa, 1, "stdout.txt", O_WRONLY | O_CREAT | O_TRUNC,
                                                 0644) == 0 &&
              ::posix_spawn_file_actions_addopen(&fa, 2, "stderr.txt", O_WRONLY | O_CREAT | O_TRUNC,
                                                 0644) == 0;
    pid_t pid = -1;
    ok = ok && ::posix_spawn(&pid, exe, &fa, nullptr, argv.data(), envp.data()) == 0;
    ::posix_spawn_file_actions_destroy(&fa);
    int status = 0;
    return ok && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The peak resident memory of one more run, in kB; -1 without GNU time.
long peak_of_run(const workload& w, int threads) {
    if (::access("/usr/bin/time", X_OK) != 0) return -1;
    const std::string file = (w.dir / "time.txt").string();
    if (!run_vistra(w, threads, file.c_str())) return -1;
    std::ifstream in(file);
    long kb = -1;
    in >> kb;
    return in ? kb : -1;
}

// threads 0: VISTRA_THREADS unset, all hardware threads.
void BM_whole_run(benchmark::State& state, workload_fn get, int threads) {
    const workload& w = get();
    const long peak = peak_of_run(w, threads);   // before timing; also warms the page cache
    for (auto _ : state)
        if (!run_vistra(w, threads)) {
            state.SkipWithError("vistra failed; see stderr.txt in the run's directory");
            return;
        }
    peak_kb[{&w, threads}] = peak;
    state.counters["threads"] = threads == 0 ? all_threads() : threads;
    state.counters["peak_RSS_kB"] = static_cast<double>(peak);
}
BENCHMARK_CAPTURE(BM_whole_run, heavy_1, heavy, 1)->Unit(benchmark::kSecond)->MinTime(3.0)->UseRealTime();
BENCHMARK_CAPTURE(BM_whole_run, heavy_all, heavy, 0)->Unit(benchmark::kSecond)->MinTime(3.0)->UseRealTime();
BENCHMARK_CAPTURE(BM_whole_run, many_1, many, 1)->Unit(benchmark::kSecond)->MinTime(3.0)->UseRealTime();
BENCHMARK_CAPTURE(BM_whole_run, many_all, many, 0)->Unit(benchmark::kSecond)->MinTime(3.0)->UseRealTime();

void summary(const collecting_reporter& rep, const std::string& name, workload_fn get) {
    const double lit = rep.get("BM_isotope_literal_sample/" + name);
    const double fast = rep.get("BM_isotope_fast/" + name);
    const double s1 = rep.get("BM_sampling/" + name + "_1");
    const double sall = rep.get("BM_sampling/" + name + "_all");
    const double w1 = rep.get("BM_whole_run/" + name + "_1");
    const double wall = rep.get("BM_whole_run/" + name + "_all");
    if (lit < 0 && fast < 0 && s1 < 0 && sall < 0 && w1 < 0 && wall < 0) return;
    const workload& w = get();
    const double n = static_cast<double>(w.used.size());
    double atoms_all = 0.0, atoms_sample = 0.0;
    for (const auto& f : w.used) atoms_all += static_cast<double>(f.idum.size());
    for (std::size_t i : w.sample) atoms_sample += static_cast<double>(w.used[i].idum.size());
    const double literal_all = lit / static_cast<double>(w.sample.size()) * n;
    const int hw = all_threads();

    std::printf("\n%s (vistra_gen %s): %lld records, %.0f used (above the charge threshold), "
                "%zu distinct compositions, largest %lld atoms, %d draws\n",
                w.title.c_str(), w.gen_text.c_str(), w.records, n, w.comps.size(), w.table.rows,
                w.table.ndraw);
    if (lit >= 0)
        std::printf("  literal (isotope_literal + add_literal), %zu evenly spaced records (mean "
                    "%.1f atoms; all: %.1f): %.3f s = %.4f s per record; extrapolated to %.0f "
                    "records: %.1f s\n",
                    w.sample.size(), atoms_sample / static_cast<double>(w.sample.size()),
                    atoms_all / n, lit, lit / static_cast<double>(w.sample.size()), n,
                    literal_all);
    if (fast >= 0) {
        std::printf("  engine (prepare_patterns, isotope, accumulation; 1 thread), all %.0f records: %.3f s", n, fast);
        if (lit >= 0) std::printf("; literal / engine: %.0f x", literal_all / fast);
        std::printf("\n");
    }
    if (s1 >= 0 || sall >= 0)
        std::printf("  sampling + counting (sample_compositions, %zu compositions): 1 thread "
                    "%.4f s, %d threads %.4f s\n",
                    w.comps.size(), s1, hw, sall);
    auto whole = [&](double t, int threads, const char* label) {
        if (t < 0) return;
        const auto pk = peak_kb.find({&w, threads});
        std::printf("  whole run, %-12s %.3f s, peak %ld kB", label, t,
                    pk == peak_kb.end() ? -1L : pk->second);
        if (lit >= 0) std::printf("; literal / whole run: %.0f x", literal_all / t);
        std::printf("\n");
    };
    whole(w1, 1, "1 thread:");
    const std::string all_label = std::to_string(hw) + " threads:";
    whole(wall, 0, all_label.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    collecting_reporter rep;
    if (!vistra::bench::run_benchmarks(argc, argv, rep)) return 1;
    summary(rep, "heavy", heavy);
    summary(rep, "many", many);
    return 0;
}
