// Sampling and counting the exact isotope sums of every distinct charged composition of a
// many-composition file (hydrogen shifts and varied small neutrals: about a third of the charged
// records are distinct compositions), side by side in one run:
// - per composition over the draw-major table, four draws interleaved, counted afterwards
//   (the engine's per-composition loop, copied here as the baseline);
// - per composition over the atom-major table (the sampler given one composition at a time);
// - the prefix tree over all compositions at once, on 1, 2, 4, 8 and all hardware threads, and
//   on one thread for each instruction set of its search for events.
// Before timing, every way is checked to give the baseline's sums and counts bit for bit. The
// summary ends with the resident memory that one sampling run adds at its peak.
#include <benchmark/benchmark.h>

#include "bench_support.hpp"
#include <malloc.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "driver/result_reader.hpp"
#include "spectrum/random_table.hpp"
#include "support/normdraw.hpp"
#include "generator.hpp"
#include "spectrum/accumulate.hpp"
#include "spectrum/isotope_table.hpp"
#include "spectrum/sampling.hpp"
#include "spectrum/sampling_kernels.hpp"
#include "support/normdraw.hpp"

namespace {

using vistra::bench::collecting_reporter;

using vistra::isotope_intervals;
using vistra::sampling_composition;
using vistra::sum_counts;

// ---------------------------------------------------------------------------------------------
// Baseline: the engine's per-composition sampling over the draw-major table and its counter.

struct atom_run {
    // Points into the workload's element table and owns nothing, so that table must outlive the
    // runs and must not be resized.
    const isotope_intervals* e;
    long long len;
};

// Walks the atoms once while carrying w running sums, one per draw. col[d] points at the random
// numbers of draw d, and atom l of the composition reads entry l of that column. Each sum receives
// its masses in atom order whatever w is, so widths 4 and 1 round alike and agree bit for bit.
template <int w>
void sample_block(const std::vector<atom_run>& runs, const double* const* col, double* sums) {
    double sum[w] = {};
    std::size_t k = 0;
    for (const atom_run& run : runs) {
        const isotope_intervals& e = *run.e;
        const auto len = static_cast<std::size_t>(run.len);
        // A single isotope leaves nothing to choose, so the random numbers are not read. The mass
        // is still added once per atom, since a product len * mass could round differently.
        if (e.n == 1) {
            for (std::size_t l = 0; l < len; ++l)
                for (int d = 0; d < w; ++d) sum[d] += e.mass[0];
        } else if (e.n == 2) {
            const double c0 = e.cum[0];
            for (std::size_t l = k; l < k + len; ++l)
                for (int d = 0; d < w; ++d) {
                    const double x = col[d][l];
                    // Both tests are joined with & so that the inner loop has no branch. With c0 =
                    // 0.99, x = 0.5 gives first = 1 and mass[0], while x = 0.995 gives first = 0
                    // and mass[1]. A negative x also ends at mass[1].
                    const int first = (x >= 0.0) & (x <= c0);
                    sum[d] += e.mass[1 - first];
                }
        } else {
            const int last = e.n - 1;
            for (std::size_t l = k; l < k + len; ++l)
                for (int d = 0; d < w; ++d) {
                    const double x = col[d][l];
                    // Counts the bounds lying strictly below x, and that count is the isotope's
                    // index. With three isotopes and bounds 0.2 and 0.7, x = 0.5 passes one bound
                    // and takes mass[1], while x = 0.2 passes none and takes mass[0]. A negative x
                    // takes the last isotope, as in the two-isotope branch.
                    int above = 0;
                    for (int i = 0; i < last; ++i) above += x > e.cum[i];
                    sum[d] += e.mass[x >= 0.0 ? above : last];
                }
        }
        // Advances for single-isotope elements too, so an atom's row depends only on its position
        // in the composition.
        k += len;
    }
    for (int d = 0; d < w; ++d) sums[d] = sum[d];
}

// Splits the draws into blocks of four and finishes the remainder singly: with ndraw = 10, blocks
// start at 0 and 4, and draws 8 and 9 go alone. Draw j begins at rnd + j * rows, so rows must be
// the table's stride and at least the number of atoms in the runs.
[[gnu::noinline]] void sample_draws(const std::vector<atom_run>& runs, const double* rnd,
                                    std::size_t rows, int ndraw, double* sums) {
    constexpr int w = 4;
    int j = 0;
    for (; j + w <= ndraw; j += w) {
        const double* col[w];
        for (int d = 0; d < w; ++d) col[d] = rnd + static_cast<std::size_t>(j + d) * rows;
        sample_block<w>(runs, col, sums + j);
    }
    for (; j < ndraw; ++j) {
        const double* col = rnd + static_cast<std::size_t>(j) * rows;
        sample_block<1>(runs, &col, sums + j);
    }
}

// The 64-bit finalizer of MurmurHash3. The table index uses only the low bits of the hash, so the
// high bits of a sum have to be folded down into them first.
std::uint64_t mix(std::uint64_t x) {
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    x *= 0xc4ceb9fe1a85ec53ULL;
    x ^= x >> 33;
    return x;
}

// Open-addressing hash table from a sum's bit pattern to its index in sums and counts. Those two
// vectors stay parallel and in order of first appearance, so growing the table does not change the
// result's order.
struct sum_counter {
    std::vector<std::uint64_t> bits;
    // -1 marks a free slot. The stored bits cannot serve as that mark, because 0 is the valid
    // pattern of the sum 0.0.
    std::vector<int> pos;
    std::uint64_t mask = 0;
    std::vector<double> sums;
    std::vector<int> counts;
    // Pattern and index of the latest sum added, so that a run of equal sums skips the hash
    // lookup. The index refers to counts rather than to a slot, so it stays valid across a rehash.
    std::uint64_t last_bits = 0;
    int last = -1;

    sum_counter() { rehash(1024); }

    // cap must be a power of two, because mask = cap - 1 replaces the modulo. The slots are
    // rebuilt from sums, whose indices do not move, and counts is left alone.
    void rehash(std::size_t cap) {
        bits.assign(cap, 0);
        pos.assign(cap, -1);
        mask = cap - 1;
        for (std::size_t i = 0; i < sums.size(); ++i) place(bit_pattern(sums[i]), static_cast<int>(i));
    }
    // Sums are the same only if all 64 bits agree, so results that differ in the last place are
    // counted apart, as are 0.0 and -0.0.
    static std::uint64_t bit_pattern(double v) { return std::bit_cast<std::uint64_t>(v); }
    // Linear probing that returns either the slot holding b or the free slot where b belongs. It
    // ends only because add() keeps at least half the slots free.
    std::uint64_t slot(std::uint64_t b) const {
        std::uint64_t s = mix(b) & mask;
        while (pos[s] >= 0 && bits[s] != b) s = (s + 1) & mask;
        return s;
    }
    void place(std::uint64_t b, int index) {
        std::uint64_t s = slot(b);
        bits[s] = b;
        pos[s] = index;
    }
    void add(double sum) {
        const std::uint64_t b = bit_pattern(sum);
        if (last >= 0 && b == last_bits) {
            ++counts[static_cast<std::size_t>(last)];
            return;
        }
        std::uint64_t s = slot(b);
        if (pos[s] < 0) {
            // Grows before the table would be more than half full: 1024 slots take 512 distinct
            // sums, and the 513th doubles them. The slot found earlier belongs to the old layout,
            // so it must be looked up again.
            if (2 * (sums.size() + 1) > bits.size()) {
                rehash(2 * bits.size());
                s = slot(b);
            }
            bits[s] = b;
            pos[s] = static_cast<int>(sums.size());
            sums.push_back(sum);
            // Starts at zero because the increment at the end serves both new and known sums.
            counts.push_back(0);
        }
        last = pos[s];
        last_bits = b;
        ++counts[static_cast<std::size_t>(last)];
    }
};

// Samples all draws of one composition, then counts the equal sums. The caller passes sums as a
// scratch buffer so that its storage is reused from one composition to the next; its old contents
// are overwritten.
sum_counts baseline(const sampling_composition& comp, const std::vector<double>& draw_major,
                    std::size_t rows, int ndraw, std::vector<double>& sums) {
    std::vector<atom_run> runs;
    for (const auto& r : comp) runs.push_back({r.element, r.len});
    sums.resize(static_cast<std::size_t>(ndraw));
    sample_draws(runs, draw_major.data(), rows, ndraw, sums.data());
    sum_counter sc;
    for (double s : sums) sc.add(s);
    return {std::move(sc.sums), std::move(sc.counts)};
}

// ---------------------------------------------------------------------------------------------
// Workload

struct workload {
    std::string file;
    long long records = 0, charged = 0;
    long long rows = 0;                              // atoms of the largest charged fragment
    int ndraw = vistra::ndraw_default;
    std::unique_ptr<vistra::isotope_table> table = std::make_unique<vistra::isotope_table>();
    // The compositions hold pointers into this vector, so it gets its final size before the first
    // composition is built.
    std::vector<isotope_intervals> elements;         // by atomic number
    std::vector<sampling_composition> comps;         // distinct, in order of first record
    long long atom_rows = 0;                         // sum of the compositions' atoms
    long long tree_rows = 0;                         // distinct atom prefixes: nodes of the tree
    std::vector<double> draw_major, atom_major;
    std::vector<sum_counts> want;                    // the baseline's result
};

// Built once, on the first call, and kept until the process ends. The benchmarks call it ahead of
// their timing loops, so generating the file and computing the reference results is not timed.
workload& the_workload() {
    static workload* w = [] {
        auto* wl = new workload;
        wl->file = std::string(VISTRA_BENCH_DATA) + "/sampling_many.res";
        const vistra::gen::gen_options opt = vistra::gen::many_composition_file();
        {
            // The inner scope closes the stream, which flushes the file before the reader opens
            // it.
            std::ofstream out(wl->file, std::ios::binary);
            vistra::gen::generate(opt, out, nullptr);
        }
        vistra::build_isotope_table(*wl->table);
        wl->elements.resize(vistra::max_z + 1);
        for (int z = 1; z <= vistra::max_z; ++z)
            wl->elements[static_cast<std::size_t>(z)] = vistra::isotope_intervals_of(*wl->table, z);

        const vistra::settings cfg;
        // Keys are (atomic number, count) pairs in record order. Order matters because it decides
        // which random numbers an element's atoms read.
        std::set<std::vector<std::pair<int, int>>> seen;
        vistra::result_reader rd(wl->file, vistra::record_layout::ei);
        while (const vistra::fragment_record* rec = rd.next()) {
            ++wl->records;
            if (!vistra::above_threshold(cfg, vistra::fragment_weight(cfg, rec->chrg))) continue;
            ++wl->charged;
            std::vector<std::pair<int, int>> entries;
            long long atoms = 0;
            for (int k = 0; k < rec->nelem; ++k) {
                const auto uk = static_cast<std::size_t>(k);
                entries.emplace_back(rec->iat[uk], rec->nat[uk]);
                atoms += rec->nat[uk];
            }
            // The atom count is tested first, so a record without atoms never enters the set.
            if (atoms == 0 || !seen.insert(entries).second) continue;
            sampling_composition c;
            for (const auto& [z, n] : entries)
                if (n > 0) c.push_back({&wl->elements[static_cast<std::size_t>(z)], n});
            wl->comps.push_back(std::move(c));
            wl->rows = std::max(wl->rows, atoms);
            wl->atom_rows += atoms;
        }
        // Counts the tree's nodes by brute force, one set entry per distinct sequence of leading
        // atoms. For C2H and C2H2, the atom rows are 3 + 4 = 7, but the prefixes are only C, CC,
        // CCH and CCHH, so 4.
        std::set<std::vector<int>> prefixes;
        for (const auto& c : wl->comps) {
            std::vector<int> p;
            for (const auto& r : c)
                for (long long l = 0; l < r.len; ++l) {
                    // The pointer's offset in the element table is the atomic number.
                    p.push_back(static_cast<int>(r.element - wl->elements.data()));
                    prefixes.insert(p);
                }
        }
        wl->tree_rows = static_cast<long long>(prefixes.size());

        // The program's table (atom-major) and the same numbers in the draw-major order that
        // the baseline reads.
        vistra::first_pass_counts counts;
        counts.maxatoms = wl->rows;
        const vistra::random_table t = vistra::draw_random_table(counts, wl->ndraw);
        wl->atom_major.assign(t.rnd.begin(), t.rnd.end());
        wl->draw_major.resize(wl->atom_major.size());
        // Works on a copy of the initial generator and fills the table consecutively, one draw
        // after another. With rows = 100, number 250 belongs to draw 2, atom 50.
        vistra::xoshiro256ss g = vistra::initial_generator;
        for (double& v : wl->draw_major) v = vistra::uniform_draw(g);

        std::vector<double> sums;
        // Has to come last, since it needs the final rows as the stride and the filled draw-major
        // table.
        for (const auto& c : wl->comps)
            wl->want.push_back(baseline(c, wl->draw_major, static_cast<std::size_t>(wl->rows),
                                        wl->ndraw, sums));
        return wl;
    }();
    return *w;
}

// Compares order as well as content: the sums must appear in the baseline's order of first
// appearance. Comparing bit patterns instead of doubles also tells 0.0 from -0.0. The size checks
// come first so that the indexing stays in range.
bool same(const std::vector<sum_counts>& a, const std::vector<sum_counts>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].counts != b[i].counts || a[i].sums.size() != b[i].sums.size()) return false;
        for (std::size_t d = 0; d < a[i].sums.size(); ++d)
            if (std::bit_cast<std::uint64_t>(a[i].sums[d]) != std::bit_cast<std::uint64_t>(b[i].sums[d]))
                return false;
    }
    return true;
}

// hardware_concurrency() may return 0 when the number is unknown, hence the lower bound of 1.
int all_threads() { return std::max(1, static_cast<int>(std::thread::hardware_concurrency())); }

void BM_per_composition_draw_major(benchmark::State& state) {
    workload& w = the_workload();
    // Lives outside the timing loop, so its allocation is not repeated for each composition.
    std::vector<double> sums;
    for (auto _ : state)
        for (const auto& c : w.comps) {
            sum_counts r = baseline(c, w.draw_major, static_cast<std::size_t>(w.rows), w.ndraw, sums);
            benchmark::DoNotOptimize(r.sums.data());
        }
    state.counters["compositions"] = static_cast<double>(w.comps.size());
}
BENCHMARK(BM_per_composition_draw_major)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_per_composition_atom_major(benchmark::State& state) {
    workload& w = the_workload();
    std::vector<sum_counts> check;
    for (const auto& c : w.comps) {
        // {&c, 1} is a view of a single composition, so nothing can be shared between compositions
        // and the result has exactly one element to move out.
        auto r = vistra::sample_compositions(w.atom_major.data(), w.rows, w.ndraw, {&c, 1});
        check.push_back(std::move(r[0]));
    }
    if (!same(check, w.want)) {
        state.SkipWithError("per-composition atom-major sums differ from the baseline");
        return;
    }
    for (auto _ : state)
        for (const auto& c : w.comps) {
            auto r = vistra::sample_compositions(w.atom_major.data(), w.rows, w.ndraw, {&c, 1});
            benchmark::DoNotOptimize(r.data());
        }
}
BENCHMARK(BM_per_composition_atom_major)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Shared body of the two prefix-tree benchmarks. It checks that the processor supports the kernels
// before the first call, since running unsupported instructions would kill the process, then
// compares one untimed run with the baseline.
void run_tree(benchmark::State& state, int threads, vistra::sampling_kernels kernels) {
    workload& w = the_workload();
    if (!vistra::sampling_kernels_available(kernels)) {
        state.SkipWithError("this processor cannot run these kernels");
        return;
    }
    const vistra::sampling_options opt{threads};
    if (!same(vistra::sample_compositions(w.atom_major.data(), w.rows, w.ndraw, w.comps, opt, kernels),
              w.want)) {
        state.SkipWithError("prefix-tree sums differ from the baseline");
        return;
    }
    for (auto _ : state) {
        auto r = vistra::sample_compositions(w.atom_major.data(), w.rows, w.ndraw, w.comps, opt, kernels);
        benchmark::DoNotOptimize(r.data());
    }
    state.counters["threads"] = threads;
}

// Arg: threads (0: all hardware threads).
void BM_prefix_tree(benchmark::State& state) {
    const int threads = state.range(0) == 0 ? all_threads() : static_cast<int>(state.range(0));
    run_tree(state, threads, vistra::sampling_kernels::best);
}
// Uses wall-clock time because the work is spread over threads, and the default CPU time covers
// only the main thread.
BENCHMARK(BM_prefix_tree)
    ->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Arg(0)
    ->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

// One thread, by the instruction set that searches the random table for events.
const std::vector<std::pair<vistra::sampling_kernels, std::string>> kernel_sets = {
    {vistra::sampling_kernels::baseline, "baseline"},
    {vistra::sampling_kernels::avx2, "AVX2"},
    {vistra::sampling_kernels::avx512, "AVX-512"}};

void BM_prefix_tree_kernels(benchmark::State& state) {
    run_tree(state, 1, kernel_sets[static_cast<std::size_t>(state.range(0))].first);
}
// The arguments are indices into kernel_sets, so they must stay within that list and be extended
// along with it.
BENCHMARK(BM_prefix_tree_kernels)
    ->Arg(0)->Arg(1)->Arg(2)
    ->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();

// Collects the time per iteration of each benchmark (by function name and argument) while
// printing as usual.
long status_kb(const char* field) {
    // Finds the line that starts with field, colon included, and reads the number after it; atol
    // skips the padding and stops at the unit. For "VmRSS:   1234 kB" the result is 1234.
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field));
    return -1;
}

// Resident memory that one sampling run adds at its peak, in kB: the allocator first gives its
// free memory back, so the run cannot hide in what earlier ones left, and the kernel's
// high-water mark is reset (-1 where /proc does not allow it).
long sampling_peak_kb(const workload& w, int threads) {
    malloc_trim(0);
    // Writing 5 resets the peak resident size of the process. The temporary stream is closed at
    // the end of the statement, so the write takes effect before the mark is read below.
    std::ofstream("/proc/self/clear_refs") << "5";
    const long before = status_kb("VmRSS:");
    // After a successful reset the mark sits close to the current size, and 64 kB is allowed for
    // growth in between. With before = 50000, a mark of 50040 is accepted and 90000 means that the
    // reset did not work.
    if (status_kb("VmHWM:") > before + 64) return -1;
    {
        auto r = vistra::sample_compositions(w.atom_major.data(), w.rows, w.ndraw, w.comps,
                                             {threads});
        benchmark::DoNotOptimize(r.data());
    }
    // The result has been freed by now, but the high-water mark still includes it along with the
    // run's working memory.
    return status_kb("VmHWM:") - before;
}

}  // namespace

int main(int argc, char** argv) {
    collecting_reporter rep;
    if (!vistra::bench::run_benchmarks(argc, argv, rep)) return 1;

    // Builds the workload here if the benchmarks that ran did not need it.
    const workload& w = the_workload();
    std::size_t distinct = 0, most = 0;
    for (const auto& r : w.want) {
        distinct += r.sums.size();
        most = std::max(most, r.sums.size());
    }
    std::printf("\n%s: %lld records, %lld above the charge threshold, %zu distinct compositions "
                "of up to %lld atoms, %d draws\n",
                w.file.c_str(), w.records, w.charged, w.comps.size(), w.rows, w.ndraw);
    std::printf("  atom rows: %lld summed over the compositions, %lld in the prefix tree\n",
                w.atom_rows, w.tree_rows);
    std::printf("  distinct exact sums: %zu in all, at most %zu for one composition\n", distinct,
                most);
    std::printf("  random table: %zu kB (held once by the program, atom-major)\n",
                w.atom_major.size() * sizeof(double) / 1024);
    const auto base = rep.seconds.find("BM_per_composition_draw_major");
    // The speedups below are relative to the baseline, so when it was not among the benchmarks
    // run, the summary stops here, before the memory figures too.
    if (base == rep.seconds.end()) return 0;
    // One atom-draw is one atom of one composition in one draw: 1,000,000 atom rows at 1000 draws
    // make 1e9, so 2 s would be 2 ns each.
    const double atom_draws = static_cast<double>(w.atom_rows) * w.ndraw;
    std::printf("  %-44s %9.4f s  %6.1f x  (%.2f ns per atom-draw)\n",
                "per composition, draw-major (baseline):", base->second, 1.0,
                base->second / atom_draws * 1e9);
    // Prints nothing for a benchmark without a recorded time. The factor is baseline time over own
    // time, so 2.0 s against 0.5 s shows as 4.0 x.
    auto line = [&](const std::string& key, const std::string& label) {
        const auto it = rep.seconds.find(key);
        if (it != rep.seconds.end())
            std::printf("  %-44s %9.4f s  %6.1f x\n", label.c_str(), it->second,
                        base->second / it->second);
    };
    line("BM_per_composition_atom_major", "per composition, atom-major:");
    // The key keeps the registered argument, 0 included, while the label shows the actual number
    // of threads.
    for (int t : {1, 2, 4, 8, 0})
        line("BM_prefix_tree/" + std::to_string(t),
             "prefix tree, " + std::to_string(t == 0 ? all_threads() : t) + " thread(s)" +
                 (t == 0 ? " (all):" : ":"));
    for (std::size_t k = 0; k < kernel_sets.size(); ++k)
        line("BM_prefix_tree_kernels/" + std::to_string(k),
             "prefix tree, 1 thread, " + kernel_sets[k].second + " events:");
    // These are extra runs outside the benchmarks, because each one needs a trimmed heap and a
    // fresh high-water mark.
    for (int t : {1, 2, all_threads()})
        std::printf("  peak memory added by one sampling run, %d thread(s): %ld kB\n", t,
                    sampling_peak_kb(w, t));
    return 0;
}
