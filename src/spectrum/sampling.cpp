// The prefix-tree sampler: compositions that begin with the same atoms share the partial sums of
// those atoms. The tree is walked block of draws by block of draws; each composition's sums are
// counted while they are in cache, in a table that also keeps every sum's first draw. Ranges of
// compositions (subtrees) are shared out among the threads, so that each composition is counted
// by one thread, its table staying in that thread's cache.
#include "spectrum/sampling.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>

#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "support/threads.hpp"

namespace vistra {

isotope_intervals isotope_intervals_of(const isotope_table& t, int z) {
    isotope_intervals e;
    if (z < 1 || z > max_z) return e;
    if (z > 100) {
        e.n = 1;
        e.cum[0] = 1.0;
        e.mass[0] = static_cast<double>(z - 100);
        return e;
    }
    const auto zi = static_cast<std::size_t>(z);
    e.n = std::min(t.niso[zi], max_iso);
    // The upper ends are formed exactly as the per-draw walk forms them: lower + fraction.
    double lower = 0.0;
    for (int i = 1; i <= e.n; ++i) {
        const double upper = lower + t.prob[zi][static_cast<std::size_t>(i)];
        e.cum[i - 1] = upper;
        e.mass[i - 1] = t.massiso[zi][static_cast<std::size_t>(i)];
        lower = upper;
    }
    return e;
}

namespace {

// ---------------------------------------------------------------------------------------------
// Counting

// x with a * x == 1 modulo 2^64, for odd a (Newton's iteration doubles the correct low bits).
constexpr std::uint64_t inverse_mod_2_64(std::uint64_t a) {
    std::uint64_t x = a;
    for (int i = 0; i < 6; ++i) x *= 2 - a * x;
    return x;
}

// Draws counted by the exact bits of their sum: open addressing with linear probing, at most
// half full, the count and the first draw of the sum in the slot. The counting loop first
// compares a sum with its home slot alone, a branch that is nearly always taken: the table is
// re-placed once after its first block, and on growing, with the most frequent sums placed
// first, so that they hold their home slots. A free slot holds bits whose home is another
// slot, so that no sum can match it at home.
// The walk goes through every table of a range once per block, so a table is small: a slot is
// the sum and four 16-bit lane counts, which are moved into 32-bit totals before they can
// overflow. A table holds no memory until its first sum.
class sum_table {
public:
    // A few sums take most draws, so successive draws count in different lanes: one counter
    // would make every increment wait for the one before it.
    static constexpr std::size_t lanes = 4;
    struct slot {
        std::uint64_t bits = 0;
        std::uint16_t lane[lanes] = {};
    };
    // Counts draws i, i + 1, ... of s while their sums are at home in slots; returns the first
    // draw whose sum is not, or n.
    using home_count = int (*)(slot* slots, int shift, const double* s, int i, int n);

    // The sums of draws j0, j0 + 1, ..., j0 + n - 1; blocks come in increasing draw order.
    void add(const double* s, int n, std::uint32_t j0, home_count at_home) {
        if (slots_.empty()) resize(16);
        // In pieces that the lanes can take.
        for (int from = 0; from < n;) {
            const int to = std::min(n, from + 0x8000);
            if (unmoved_ + static_cast<std::size_t>(to - from) > 0xffff) move_lanes();
            unmoved_ += static_cast<std::size_t>(to - from);
            for (int i = from; (i = at_home(slots_.data(), shift_, s, i, to)) < to; ++i)
                add_slow(std::bit_cast<std::uint64_t>(s[i]), j0 + static_cast<std::uint32_t>(i));
            from = to;
        }
        // After the first block the counts tell which sums are frequent.
        if (!settled_) resize(slots_.size());
        settled_ = true;
    }

    // The counting loop: four draws at a time, each in a lane of its own, with one branch for
    // all four homes.
    [[gnu::always_inline]] static inline int count_at_home(slot* slots, int shift, const double* s,
                                                         int i, int n) {
        for (; i + 4 <= n; i += 4) {
            const auto b0 = std::bit_cast<std::uint64_t>(s[i]);
            const auto b1 = std::bit_cast<std::uint64_t>(s[i + 1]);
            const auto b2 = std::bit_cast<std::uint64_t>(s[i + 2]);
            const auto b3 = std::bit_cast<std::uint64_t>(s[i + 3]);
            slot* p0 = slots + home(b0, shift);
            slot* p1 = slots + home(b1, shift);
            slot* p2 = slots + home(b2, shift);
            slot* p3 = slots + home(b3, shift);
            if (((p0->bits ^ b0) | (p1->bits ^ b1) | (p2->bits ^ b2) | (p3->bits ^ b3)) != 0) break;
            ++p0->lane[0];
            ++p1->lane[1];
            ++p2->lane[2];
            ++p3->lane[3];
        }
        for (; i < n; ++i) {
            const auto b = std::bit_cast<std::uint64_t>(s[i]);
            slot* p = slots + home(b, shift);
            if (p->bits != b) break;
            ++p->lane[static_cast<unsigned>(i) % lanes];
        }
        return i;
    }

    // The table fetched into cache ahead of the next add.
    void prefetch() const {
        const char* p = reinterpret_cast<const char*>(slots_.data());
        for (std::size_t b = 0; b < slots_.size() * sizeof(slot); b += 64) __builtin_prefetch(p + b, 1);
    }

    // The distinct sums in the order of their first draws (no two sums share one).
    void put(sum_counts& r) const {
        std::vector<entry> used = in_use();
        std::sort(used.begin(), used.end(),
                  [](const entry& x, const entry& y) { return x.first < y.first; });
        r.sums.resize(used.size());
        r.counts.resize(used.size());
        for (std::size_t i = 0; i < used.size(); ++i) {
            r.sums[i] = std::bit_cast<double>(used[i].bits);
            r.counts[i] = static_cast<int>(used[i].count);
        }
    }

private:
    static constexpr std::uint64_t mul = 0x9e3779b97f4a7c15ULL;
    static constexpr std::uint64_t inv = inverse_mod_2_64(mul);
    static_assert(mul * inv == 1);

    static std::size_t home(std::uint64_t b, int shift) {
        return static_cast<std::size_t>((b * mul) >> shift);
    }

    struct entry {
        std::uint64_t bits;
        std::uint32_t count, first;
    };

    std::uint32_t count(std::size_t h) const {
        std::uint32_t c = moved_[h];
        for (std::uint16_t l : slots_[h].lane) c += l;
        return c;
    }
    bool used(std::size_t h) const { return count(h) != 0; }

    void move_lanes() {
        for (std::size_t h = 0; h < slots_.size(); ++h) {
            moved_[h] = count(h);
            for (std::uint16_t& l : slots_[h].lane) l = 0;
        }
        unmoved_ = 0;
    }

    // The bits whose home is the slot after h (the hash is a bijection, so they exist).
    std::uint64_t free_bits(std::size_t h) const {
        return (static_cast<std::uint64_t>((h + 1) & mask_) << shift_) * inv;
    }

    // Counts one draw (number `first`) of b, which is not in its home slot.
    [[gnu::noinline]] void add_slow(std::uint64_t b, std::uint32_t first) {
        std::size_t h = probe(b, home(b, shift_));
        if (!used(h)) h = insert(h, b, first);
        ++slots_[h].lane[0];
    }

    // b's slot, or the free slot where it belongs.
    std::size_t probe(std::uint64_t b, std::size_t h) const {
        while (used(h) && slots_[h].bits != b) h = (h + 1) & mask_;
        return h;
    }

    // h: the free slot where b belongs. Returns b's slot, with no draw counted yet.
    std::size_t insert(std::size_t h, std::uint64_t b, std::uint32_t first) {
        if (2 * (size_ + 1) > slots_.size()) {
            resize(2 * slots_.size());
            h = probe(b, home(b, shift_));
        }
        slots_[h].bits = b;
        first_[h] = first;
        ++size_;
        return h;
    }

    std::vector<entry> in_use() const {
        std::vector<entry> used;
        used.reserve(size_);
        for (std::size_t h = 0; h < slots_.size(); ++h)
            if (const std::uint32_t c = count(h); c != 0) used.push_back({slots_[h].bits, c, first_[h]});
        return used;
    }

    // cap slots (a power of 2), the sums put in by decreasing count.
    void resize(std::size_t cap) {
        std::vector<entry> used = in_use();
        std::stable_sort(used.begin(), used.end(),
                         [](const entry& x, const entry& y) { return x.count > y.count; });
        slots_.assign(cap, slot());
        moved_.assign(cap, 0);
        first_.assign(cap, 0);
        mask_ = cap - 1;
        shift_ = 64 - std::countr_zero(cap);
        for (std::size_t h = 0; h < cap; ++h) slots_[h].bits = free_bits(h);
        for (const entry& e : used) {
            const std::size_t h = probe(e.bits, home(e.bits, shift_));
            slots_[h].bits = e.bits;
            moved_[h] = e.count;
            first_[h] = e.first;
        }
    }

    std::vector<slot> slots_;
    std::vector<std::uint32_t> moved_;   // counts moved out of the lanes
    std::vector<std::uint32_t> first_;   // first draw with each sum
    std::size_t unmoved_ = 0;            // draws counted since the lanes were last moved: no
                                         // lane can hold more
    std::size_t mask_ = 0;
    int shift_ = 64;
    std::size_t size_ = 0;
    bool settled_ = false;
};

int count_at_home_baseline(sum_table::slot* slots, int shift, const double* s, int i, int n) {
    return sum_table::count_at_home(slots, shift, s, i, n);
}
#if defined(__x86_64__)
// With BMI2 a shift by a variable count is one instruction rather than three.
[[gnu::target("bmi2")]] int count_at_home_bmi2(sum_table::slot* slots, int shift, const double* s,
                                               int i, int n) {
    return sum_table::count_at_home(slots, shift, s, i, n);
}
#endif

// ---------------------------------------------------------------------------------------------
// Prefix tree

// A chain of atoms between two branch points: atom rows row0, row0 + 1, ... as runs of one
// element, then at most one composition ending there, then the child segments.
struct segment {
    long long row0 = 0;
    std::uint32_t run_begin = 0, run_end = 0;     // into tree::runs
    std::uint32_t kid_begin = 0, kid_end = 0;     // into tree::kids
    int term = -1;                                // distinct composition ending here
    std::uint32_t term_lo = 0, term_hi = 0;       // distinct compositions in the subtree
    std::uint32_t levels = 0;                     // partial-sum buffers the subtree needs
};

struct tree {
    std::vector<segment> segs;
    std::vector<sampling_run> runs;
    std::vector<std::uint32_t> kids;
    std::vector<std::uint32_t> roots;             // segments that start at atom row 0
    std::size_t nterm = 0;
    std::vector<int> term_of;                     // per composition; -1 without atoms
    std::vector<long long> term_atoms;            // atoms up to each distinct composition, summed
};

// Atom-level trie, the first step of the tree.
struct trie_node {
    const isotope_intervals* e = nullptr;
    std::uint32_t first_kid = 0, next = 0;   // 0: none (node 0 is the root)
    std::uint32_t nkids = 0;
    bool ends = false;
    int term = -1;
};

class tree_builder {
public:
    tree_builder(std::span<const sampling_composition> comps, long long rows) {
        nodes_.emplace_back();
        std::vector<std::uint32_t> end_node(comps.size(), 0);
        for (std::size_t i = 0; i < comps.size(); ++i) {
            std::uint32_t v = 0;
            long long atoms = 0;
            for (const sampling_run& r : comps[i]) {
                if (r.len <= 0) continue;
                if (r.element == nullptr) throw std::invalid_argument("sampling: run without element");
                if (r.element->n < 1 || r.element->n > max_iso)
                    throw std::invalid_argument("sampling: element with " +
                                                std::to_string(r.element->n) + " isotopes");
                atoms += r.len;
                if (atoms > rows)
                    throw std::invalid_argument("sampling: composition " + std::to_string(i) +
                                                " has more atoms than the " + std::to_string(rows) +
                                                " rows of the random table");
                for (long long l = 0; l < r.len; ++l) v = child(v, r.element);
            }
            if (v != 0) nodes_[v].ends = true;
            end_node[i] = v;
        }
        for (std::uint32_t k : kids_of(0)) t_.roots.push_back(build(k, 0));
        t_.nterm = next_term_;
        t_.term_of.resize(comps.size());
        for (std::size_t i = 0; i < comps.size(); ++i)
            t_.term_of[i] = end_node[i] == 0 ? -1 : nodes_[end_node[i]].term;
    }

    tree take() { return std::move(t_); }

private:
    std::uint32_t child(std::uint32_t v, const isotope_intervals* e) {
        for (std::uint32_t k = nodes_[v].first_kid; k != 0; k = nodes_[k].next)
            if (nodes_[k].e == e) return k;
        // New children go in front; build() puts them back in the order they came.
        const auto k = static_cast<std::uint32_t>(nodes_.size());
        nodes_.emplace_back();
        nodes_.back().e = e;
        nodes_.back().next = nodes_[v].first_kid;
        nodes_[v].first_kid = k;
        ++nodes_[v].nkids;
        return k;
    }

    std::vector<std::uint32_t> kids_of(std::uint32_t v) const {
        std::vector<std::uint32_t> k;
        for (std::uint32_t c = nodes_[v].first_kid; c != 0; c = nodes_[c].next) k.push_back(c);
        std::reverse(k.begin(), k.end());
        return k;
    }

    // The segment starting at trie node v on atom row `row`, and below it; compositions are
    // numbered in preorder, so every subtree holds a contiguous range of them.
    std::uint32_t build(std::uint32_t v, long long row) {
        const auto s = static_cast<std::uint32_t>(t_.segs.size());
        t_.segs.emplace_back();
        t_.segs[s].row0 = row;
        t_.segs[s].run_begin = static_cast<std::uint32_t>(t_.runs.size());
        for (;;) {
            const trie_node& n = nodes_[v];
            if (t_.runs.size() > t_.segs[s].run_begin && t_.runs.back().element == n.e)
                ++t_.runs.back().len;
            else
                t_.runs.push_back({n.e, 1});
            ++row;
            if (n.ends || n.nkids != 1) break;
            v = n.first_kid;
        }
        t_.segs[s].run_end = static_cast<std::uint32_t>(t_.runs.size());
        t_.segs[s].term_lo = static_cast<std::uint32_t>(next_term_);
        if (nodes_[v].ends) {
            nodes_[v].term = static_cast<int>(next_term_);
            t_.segs[s].term = static_cast<int>(next_term_++);
            t_.term_atoms.push_back((t_.term_atoms.empty() ? 0 : t_.term_atoms.back()) + row);
        }
        std::vector<std::uint32_t> kids;
        for (std::uint32_t k : kids_of(v)) kids.push_back(build(k, row));
        // The last child extends its parent's sums in place and every other one needs a buffer
        // of its own, so the child that needs the most buffers goes last: the walk then holds
        // about log2(compositions) buffers rather than one per branch point on a path.
        std::stable_sort(kids.begin(), kids.end(), [&](std::uint32_t a, std::uint32_t b) {
            return t_.segs[a].levels < t_.segs[b].levels;
        });
        std::uint32_t levels = 1;
        for (std::size_t k = 0; k < kids.size(); ++k)
            levels = std::max(levels, t_.segs[kids[k]].levels + (k + 1 < kids.size() ? 1 : 0));
        t_.segs[s].levels = levels;
        t_.segs[s].kid_begin = static_cast<std::uint32_t>(t_.kids.size());
        t_.kids.insert(t_.kids.end(), kids.begin(), kids.end());
        t_.segs[s].kid_end = static_cast<std::uint32_t>(t_.kids.size());
        t_.segs[s].term_hi = static_cast<std::uint32_t>(next_term_);
        return s;
    }

    std::vector<trie_node> nodes_;
    std::size_t next_term_ = 0;
    tree t_;
};

// ---------------------------------------------------------------------------------------------
// Walking the tree

// The mass that draw r chooses. An atom takes the first isotope whose closed upper end reaches
// its draw; the intervals join up from 0 and the ends never decrease, so that is the first
// interval holding the draw. A draw below 0, above the element's total abundance or NaN fails
// every test and takes the last isotope. Unrolled at compile time into selects, so that the
// loops over the draws vectorise.
template <int n, std::size_t... i>
inline double chosen_mass(double r, const double* cum, const double* mass,
                          std::index_sequence<i...>) {
    double m = mass[n - 1];
    ((m = ((r >= 0.0) & (r <= cum[n - 2 - i])) ? mass[n - 2 - i] : m), ...);
    return m;
}

// One atom over nb draws: out[j] = in[j] + chosen mass of x[j], or out[j] += ... in place.
// Draws go in groups of 8 (a fixed trip count vectorises without run-time alias checks).
template <int n, bool in_place>
void add_atom_n(const isotope_intervals& e, const double* __restrict x,
                const double* __restrict in, double* __restrict out, int nb) {
    double cum[n > 1 ? n - 1 : 1] = {}, mass[n];
    for (int i = 0; i < n; ++i) mass[i] = e.mass[i];
    for (int i = 0; i + 1 < n; ++i) cum[i] = e.cum[i];
    constexpr auto seq = std::make_index_sequence<n - 1>{};
    const double* src = in_place ? out : in;
    int j = 0;
    for (; j + 8 <= nb; j += 8)
        for (int l = 0; l < 8; ++l)
            out[j + l] = src[j + l] + chosen_mass<n>(x[j + l], cum, mass, seq);
    for (; j < nb; ++j) out[j] = src[j] + chosen_mass<n>(x[j], cum, mass, seq);
}

// The same with AVX2 and AVX-512 vectors: the same ordered comparisons (false for NaN), the same
// selects from the last isotope down, and one IEEE addition per atom, so every sum has the same
// bits. Nothing here can be contracted into a fused multiply-add: there is no multiplication.
#if defined(__x86_64__)
template <int n>
[[gnu::target("avx2"), gnu::always_inline]] inline __m256d chosen_mass_avx2(
    __m256d r, const __m256d* cum, const __m256d* mass) {
    __m256d m = mass[n - 1];
    if constexpr (n > 1) {
        const __m256d ge0 = _mm256_cmp_pd(r, _mm256_setzero_pd(), _CMP_GE_OQ);
        for (int i = n - 2; i >= 0; --i)
            m = _mm256_blendv_pd(m, mass[i], _mm256_and_pd(ge0, _mm256_cmp_pd(r, cum[i], _CMP_LE_OQ)));
    }
    return m;
}

template <int n, bool in_place>
[[gnu::target("avx2")]] void add_atom_avx2(const isotope_intervals& e, const double* __restrict x,
                                           const double* __restrict in, double* __restrict out,
                                           int nb) {
    __m256d cum[n > 1 ? n - 1 : 1], mass[n];
    for (int i = 0; i < n; ++i) mass[i] = _mm256_set1_pd(e.mass[i]);
    for (int i = 0; i + 1 < n; ++i) cum[i] = _mm256_set1_pd(e.cum[i]);
    const double* src = in_place ? out : in;
    int j = 0;
    for (; j + 4 <= nb; j += 4) {
        const __m256d m = chosen_mass_avx2<n>(_mm256_loadu_pd(x + j), cum, mass);
        _mm256_storeu_pd(out + j, _mm256_add_pd(_mm256_loadu_pd(src + j), m));
    }
    if (j < nb) {
        const __m256i lane = _mm256_set_epi64x(3, 2, 1, 0);
        const __m256i keep = _mm256_cmpgt_epi64(_mm256_set1_epi64x(nb - j), lane);
        const __m256d m = chosen_mass_avx2<n>(_mm256_maskload_pd(x + j, keep), cum, mass);
        _mm256_maskstore_pd(out + j, keep, _mm256_add_pd(_mm256_maskload_pd(src + j, keep), m));
    }
}

template <int n>
[[gnu::target("avx512f"), gnu::always_inline]] inline __m512d chosen_mass_avx512(
    __m512d r, const __m512d* cum, const __m512d* mass) {
    __m512d m = mass[n - 1];
    if constexpr (n > 1) {
        const __mmask8 ge0 = _mm512_cmp_pd_mask(r, _mm512_setzero_pd(), _CMP_GE_OQ);
        for (int i = n - 2; i >= 0; --i)
            m = _mm512_mask_blend_pd(_mm512_mask_cmp_pd_mask(ge0, r, cum[i], _CMP_LE_OQ), m, mass[i]);
    }
    return m;
}

template <int n, bool in_place>
[[gnu::target("avx512f")]] void add_atom_avx512(const isotope_intervals& e,
                                                const double* __restrict x,
                                                const double* __restrict in,
                                                double* __restrict out, int nb) {
    __m512d cum[n > 1 ? n - 1 : 1], mass[n];
    for (int i = 0; i < n; ++i) mass[i] = _mm512_set1_pd(e.mass[i]);
    for (int i = 0; i + 1 < n; ++i) cum[i] = _mm512_set1_pd(e.cum[i]);
    const double* src = in_place ? out : in;
    int j = 0;
    for (; j + 8 <= nb; j += 8) {
        const __m512d m = chosen_mass_avx512<n>(_mm512_loadu_pd(x + j), cum, mass);
        _mm512_storeu_pd(out + j, _mm512_add_pd(_mm512_loadu_pd(src + j), m));
    }
    if (j < nb) {
        const auto keep = static_cast<__mmask8>((1u << (nb - j)) - 1);
        const __m512d m = chosen_mass_avx512<n>(_mm512_maskz_loadu_pd(keep, x + j), cum, mass);
        _mm512_mask_storeu_pd(out + j, keep,
                              _mm512_add_pd(_mm512_maskz_loadu_pd(keep, src + j), m));
    }
}
#endif

using atom_kernel = void (*)(const isotope_intervals&, const double*, const double*, double*, int);

// The loops of one instruction set, by isotopes: copying and in place.
struct kernel_set {
    std::array<atom_kernel, max_iso + 1> copy, in_place;
    sum_table::home_count count = count_at_home_baseline;
};

template <template <int, bool> class K, std::size_t... n>
constexpr kernel_set kernels(std::index_sequence<n...>, sum_table::home_count count) {
    return {{nullptr, K<static_cast<int>(n) + 1, false>::f...},
            {nullptr, K<static_cast<int>(n) + 1, true>::f...},
            count};
}

template <int n, bool p>
struct baseline_k {
    static constexpr atom_kernel f = add_atom_n<n, p>;
};
constexpr kernel_set baseline_kernels =
    kernels<baseline_k>(std::make_index_sequence<max_iso>{}, count_at_home_baseline);
#if defined(__x86_64__)
template <int n, bool p>
struct avx2_k {
    static constexpr atom_kernel f = add_atom_avx2<n, p>;
};
template <int n, bool p>
struct avx512_k {
    static constexpr atom_kernel f = add_atom_avx512<n, p>;
};
constexpr kernel_set avx2_kernels =
    kernels<avx2_k>(std::make_index_sequence<max_iso>{}, count_at_home_bmi2);
constexpr kernel_set avx512_kernels =
    kernels<avx512_k>(std::make_index_sequence<max_iso>{}, count_at_home_bmi2);
#endif

bool cpu_has(sampling_kernels k) {
#if defined(__x86_64__)
    // Their counting loop needs BMI2 too, which came with AVX2.
    if (k == sampling_kernels::avx2)
        return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi2");
    if (k == sampling_kernels::avx512)
        return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("bmi2");
#endif
    return k == sampling_kernels::best || k == sampling_kernels::baseline;
}

const kernel_set& kernels_for(sampling_kernels k) {
    if (!cpu_has(k))
        throw std::invalid_argument("sampling: the processor cannot run the kernels asked for");
#if defined(__x86_64__)
    if (k == sampling_kernels::best) {
        static const sampling_kernels widest = cpu_has(sampling_kernels::avx512)
                                                   ? sampling_kernels::avx512
                                               : cpu_has(sampling_kernels::avx2)
                                                   ? sampling_kernels::avx2
                                                   : sampling_kernels::baseline;
        k = widest;
    }
    if (k == sampling_kernels::avx512) return avx512_kernels;
    if (k == sampling_kernels::avx2) return avx2_kernels;
#endif
    return baseline_kernels;
}

// One thread's walks: partial-sum buffers by tree level, and this thread's counts of the
// compositions of its current range.
class walker {
public:
    walker(const tree& t, const double* rnd, int ndraw, int block, const kernel_set& k)
        : t_(t), k_(k), rnd_(rnd), ndraw_(ndraw), block_(block),
          zero_(static_cast<std::size_t>(block), 0.0) {}

    std::vector<sum_table> tables;   // by composition - lo

    // Every block of draws, in draw order, for compositions lo .. hi - 1.
    void walk(std::uint32_t lo, std::uint32_t hi) {
        lo_ = lo;
        hi_ = hi;
        tables.assign(hi - lo, sum_table());
        const int nblocks = (ndraw_ - 1) / block_ + 1;
        for (int b = 0; b < nblocks; ++b) {
            j0_ = b * block_;
            nb_ = std::min(block_, ndraw_ - j0_);
            for (std::uint32_t s : t_.roots)
                if (wanted(s)) visit(s, zero_.data(), 0, false);
        }
    }

private:
    static constexpr std::uint32_t none = ~0u;

    bool wanted(std::uint32_t s) const {
        return t_.segs[s].term_lo < hi_ && t_.segs[s].term_hi > lo_;
    }

    double* buffer(int level) {
        while (static_cast<int>(bufs_.size()) <= level)
            bufs_.emplace_back(static_cast<std::size_t>(block_));
        return bufs_[static_cast<std::size_t>(level)].data();
    }

    // Extends `in` by segment s into the buffer of `level`; in place when the caller has no
    // further use for `in` (the last child of a segment).
    void visit(std::uint32_t s, const double* in, int level, bool in_place) {
        const segment& g = t_.segs[s];
        // The table of the composition ending here, in this range, fetched while the atoms are
        // added.
        sum_table* table = g.term >= 0 && static_cast<std::uint32_t>(g.term) >= lo_ &&
                                   static_cast<std::uint32_t>(g.term) < hi_
                               ? &tables[static_cast<std::size_t>(g.term) - lo_]
                               : nullptr;
        if (table) table->prefetch();
        double* out = in_place ? const_cast<double*>(in) : buffer(level);
        long long row = g.row0;
        const double* src = in;
        for (std::uint32_t r = g.run_begin; r < g.run_end; ++r) {
            const sampling_run& run = t_.runs[r];
            const auto n = static_cast<std::size_t>(run.element->n);
            for (long long l = 0; l < run.len; ++l, ++row) {
                const double* x = rnd_ + static_cast<std::size_t>(row) * static_cast<std::size_t>(ndraw_) +
                                  static_cast<std::size_t>(j0_);
                if (src == out)
                    k_.in_place[n](*run.element, x, nullptr, out, nb_);
                else
                    k_.copy[n](*run.element, x, src, out, nb_);
                src = out;
            }
        }
        if (table) table->add(out, nb_, static_cast<std::uint32_t>(j0_), k_.count);
        std::uint32_t last = none;
        for (std::uint32_t k = g.kid_begin; k < g.kid_end; ++k)
            if (wanted(t_.kids[k])) last = t_.kids[k];
        for (std::uint32_t k = g.kid_begin; k < g.kid_end; ++k) {
            const std::uint32_t c = t_.kids[k];
            if (!wanted(c)) continue;
            if (c == last)
                visit(c, out, level, true);
            else
                visit(c, out, level + 1, false);
        }
    }

    const tree& t_;
    const kernel_set& k_;
    const double* rnd_;
    int ndraw_;
    int block_;
    std::vector<double> zero_;
    std::vector<std::vector<double>> bufs_;
    std::uint32_t lo_ = 0, hi_ = 0;
    int j0_ = 0, nb_ = 0;
};

// Ranges of compositions in tree order, each a subtree or a few, walked for all draws by one
// thread. Equal numbers of compositions: counting, which costs every composition alike, is most
// of the work. At least four ranges per thread, so that a thread the system holds back delays no
// other for long, and as many more as keep the count tables that the threads hold at one time,
// about 144 bytes per atom (one and a half distinct sums per atom in 24-byte slots of a table at
// most half full), within the budget.
std::vector<std::size_t> range_bounds(const tree& t, std::size_t threads, std::size_t budget) {
    const double atoms = static_cast<double>(t.term_atoms.back());
    const double per_range = static_cast<double>(std::max<std::size_t>(budget, 1)) /
                             (144.0 * static_cast<double>(threads));
    const double wanted = std::max(threads == 1 ? 1.0 : 4.0 * static_cast<double>(threads),
                                   std::ceil(atoms / std::max(per_range, 1.0)));
    const auto nranges =
        static_cast<std::size_t>(std::min(wanted, static_cast<double>(t.nterm)));
    std::vector<std::size_t> bounds = {0};
    for (std::size_t r = 1; r < nranges; ++r) bounds.push_back(t.nterm * r / nranges);
    bounds.push_back(t.nterm);
    return bounds;
}

}  // namespace

bool sampling_kernels_available(sampling_kernels k) { return cpu_has(k); }

std::vector<sum_counts> sample_compositions(const double* rnd, long long rows, int ndraw,
                                            std::span<const sampling_composition> comps,
                                            const sampling_options& opt) {
    const kernel_set& kernels = kernels_for(opt.kernels);
    tree t = tree_builder(comps, rows).take();
    std::vector<sum_counts> out(comps.size());
    if (t.nterm == 0 || ndraw <= 0) return out;

    const int block = std::max(opt.block, 1);
    const auto nt = static_cast<std::size_t>(std::max(opt.threads, 1));
    // Every composition is counted by one thread over all draws, block by block in draw order,
    // so its counts need no merging and its sums come in the order of their first draws.
    const std::vector<std::size_t> bounds = range_bounds(t, nt, opt.count_bytes);
    const std::size_t nranges = bounds.size() - 1;
    std::vector<sum_counts> by_term(t.nterm);
    std::atomic<std::size_t> next_range{0};
    run_on_threads(std::min(nt, nranges), [&](std::size_t) {
        walker w(t, rnd, ndraw, block, kernels);
        for (std::size_t r; (r = next_range.fetch_add(1, std::memory_order_relaxed)) < nranges;) {
            const std::size_t lo = bounds[r], hi = bounds[r + 1];
            w.walk(static_cast<std::uint32_t>(lo), static_cast<std::uint32_t>(hi));
            for (std::size_t c = lo; c < hi; ++c) {
                w.tables[c - lo].put(by_term[c]);
                w.tables[c - lo] = sum_table();
            }
        }
    });

    // A composition listed more than once has one terminal; the later ones get copies.
    std::vector<std::size_t> first(t.nterm, comps.size());
    for (std::size_t i = 0; i < comps.size(); ++i) {
        const int term = t.term_of[i];
        if (term < 0) continue;
        std::size_t& f = first[static_cast<std::size_t>(term)];
        if (f == comps.size()) {
            out[i] = std::move(by_term[static_cast<std::size_t>(term)]);
            f = i;
        } else {
            out[i] = out[f];
        }
    }
    return out;
}

}  // namespace vistra
