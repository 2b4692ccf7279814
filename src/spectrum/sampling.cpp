// The prefix-tree sampler: compositions that begin with the same atoms share the partial sums of
// those atoms. The random table is searched once for the draws of every atom row that take
// another isotope than their element's most likely one (the events); the walk down the tree then
// moves only those draws between classes of equal partial sums, and counts a composition's sums
// by class. Ranges of compositions (subtrees) are shared out among the threads.
#include "spectrum/sampling.hpp"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <map>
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
// Prefix tree

// A chain of atoms between two branch points: atom rows row0, row0 + 1, ... as runs of one
// element, then at most one composition ending there, then the child segments.
struct segment {
    long long row0 = 0;
    std::uint32_t run_begin = 0, run_end = 0;     // into tree::runs
    std::uint32_t kid_begin = 0, kid_end = 0;     // into tree::kids
    int term = -1;                                // distinct composition ending here
    std::uint32_t term_lo = 0, term_hi = 0;       // distinct compositions in the subtree
};

struct tree {
    std::vector<segment> segs;
    std::vector<sampling_run> runs;
    std::vector<std::uint32_t> kids;
    std::vector<std::uint32_t> roots;             // segments that start at atom row 0
    std::size_t nterm = 0;
    std::vector<int> term_of;                     // per composition; -1 without atoms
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
        }
        std::vector<std::uint32_t> kids;
        for (std::uint32_t k : kids_of(v)) kids.push_back(build(k, row));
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
// Events

// Most draws of an atom take its element's most likely isotope. Only the others, the events,
// are looked at one by one: the tree walk follows draws by the class of their partial sum, and
// a draw changes class only where one of its atoms takes another isotope than the likely one.

// The isotope that takes the widest share of the uniform draws in [0, 1).
int likely_isotope(const isotope_intervals& e) {
    int best = 0;
    double widest = -1.0, lower = 0.0;
    for (int i = 0; i < e.n; ++i) {
        const double w = (i + 1 < e.n ? e.cum[i] : 1.0) - lower;
        if (w > widest) {
            widest = w;
            best = i;
        }
        if (i + 1 < e.n) lower = e.cum[i];
    }
    return best;
}

// The draws that choose isotope `ref` are those in (lo, hi] (lo: the end below, or none for the
// first isotope) and at or above 0; for the last isotope, those that choose no other. The same
// ordered comparisons as chosen_isotope below, so NaN and every interval end fall the same way.
struct likely_test {
    double lo = 0.0, hi = 0.0;
    bool has_lo = false, last = false, always = false;

    likely_test(const isotope_intervals& e, int ref) {
        always = e.n == 1;
        last = ref == e.n - 1;
        if (always) return;
        if (last) {
            hi = e.cum[e.n - 2];
        } else {
            hi = e.cum[ref];
            has_lo = ref > 0;
            if (has_lo) lo = e.cum[ref - 1];
        }
    }
    bool holds(double r) const {
        if (always) return true;
        const bool up_to = (r >= 0.0) & (r <= hi);
        if (last) return !up_to;
        return up_to & (!has_lo | (r > lo));
    }
};

// The draws of one atom row, for one element, that do not take its likely isotope, in draw
// order, and the isotope each takes; an element of two isotopes has only one other to take.
struct event_list {
    long long row = 0;
    const isotope_intervals* e = nullptr;
    int ref = 0;
    int fixed = -1;                      // the isotope of every event, or -1: see iso
    std::size_t events = 0;
    // The draws, 16 bits each: those of draws b * 65536 .. b * 65536 + 65535 are low[starts[b]]
    // .. low[starts[b + 1] - 1], less b * 65536. Where more than one draw in 16 is an event, one
    // bit per draw (draw j: bit j % 64 of bits[j / 64]) takes less memory.
    std::vector<std::uint16_t> low;
    std::vector<std::size_t> starts;
    std::vector<std::uint64_t> bits;
    std::vector<std::uint8_t> iso;       // by event
    std::size_t size() const { return events; }
};

// f(j, i) for event i, draw j, in draw order.
template <class F>
[[gnu::always_inline]] inline void for_each_event(const event_list& l, F&& f) {
    if (!l.bits.empty()) {
        std::size_t i = 0;
        for (std::size_t w = 0; w < l.bits.size(); ++w)
            for (std::uint64_t b = l.bits[w]; b != 0; b &= b - 1)
                f(static_cast<std::uint32_t>(64 * w + static_cast<std::size_t>(std::countr_zero(b))), i++);
        return;
    }
    for (std::size_t b = 0; b + 1 < l.starts.size(); ++b) {
        const auto base = static_cast<std::uint32_t>(b << 16);
        for (std::size_t i = l.starts[b]; i < l.starts[b + 1]; ++i) f(base + l.low[i], i);
    }
}

// The isotope that draw r chooses: the first whose closed upper end reaches it; the intervals
// join up from 0 and the ends never decrease, so that is the first interval holding the draw. A
// draw below 0, above the element's total abundance or NaN fails every test and takes the last.
// Selects from the last isotope down, without branches.
inline int chosen_isotope(const isotope_intervals& e, double r) {
    int k = e.n - 1;
    const bool ge0 = r >= 0.0;
    for (int i = e.n - 2; i >= 0; --i) k = (ge0 & (r <= e.cum[i])) ? i : k;
    return k;
}

// Writes the draws of j0 .. j1 - 1 that fail t to out[n], out[n + 1], ... (and may write up to
// 16 places past the last); returns the new n.
using event_chunk = std::size_t (*)(const likely_test& t, const double* x, int j0, int j1,
                                    std::uint32_t* out, std::size_t n);

// Every draw is written, and the count moves on for events only: no branch to mispredict.
std::size_t events_baseline(const likely_test& t, const double* x, int j0, int j1,
                            std::uint32_t* out, std::size_t n) {
    for (int j = j0; j < j1; ++j) {
        out[n] = static_cast<std::uint32_t>(j);
        n += !t.holds(x[j]);
    }
    return n;
}

#if defined(__x86_64__)
// For each mask of 8 events, the positions of its set bits, packed one per byte.
constexpr std::array<std::uint64_t, 256> compress_table = [] {
    std::array<std::uint64_t, 256> a{};
    for (unsigned m = 0; m < 256; ++m) {
        unsigned k = 0;
        for (unsigned b = 0; b < 8; ++b)
            if (m & (1u << b)) a[m] |= static_cast<std::uint64_t>(b) << (8 * k++);
    }
    return a;
}();

[[gnu::target("avx2"), gnu::always_inline]] inline unsigned in_avx2(const likely_test& t, __m256d r,
                                                                   __m256d hi, __m256d lo) {
    __m256d m = _mm256_and_pd(_mm256_cmp_pd(r, _mm256_setzero_pd(), _CMP_GE_OQ),
                              _mm256_cmp_pd(r, hi, _CMP_LE_OQ));
    if (t.has_lo) m = _mm256_and_pd(m, _mm256_cmp_pd(r, lo, _CMP_GT_OQ));
    return static_cast<unsigned>(_mm256_movemask_pd(m));
}

[[gnu::target("avx2,popcnt")]] std::size_t events_avx2(const likely_test& t, const double* x,
                                                        int j0, int j1, std::uint32_t* out,
                                                        std::size_t n) {
    const __m256d hi = _mm256_set1_pd(t.hi), lo = _mm256_set1_pd(t.lo);
    int j = j0;
    for (; j + 8 <= j1; j += 8) {
        unsigned m = in_avx2(t, _mm256_loadu_pd(x + j), hi, lo) |
                     in_avx2(t, _mm256_loadu_pd(x + j + 4), hi, lo) << 4;
        if (!t.last) m ^= 0xffu;
        const __m256i pos = _mm256_cvtepu8_epi32(_mm_cvtsi64_si128(static_cast<long long>(compress_table[m])));
        const __m256i draws = _mm256_add_epi32(_mm256_set1_epi32(j), pos);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + n), draws);
        n += static_cast<std::size_t>(__builtin_popcount(m));
    }
    return events_baseline(t, x, j, j1, out, n);
}

[[gnu::target("avx512f"), gnu::always_inline]] inline unsigned in_avx512(const likely_test& t,
                                                                       __m512d r, __m512d hi,
                                                                       __m512d lo) {
    __mmask8 m = _mm512_mask_cmp_pd_mask(_mm512_cmp_pd_mask(r, _mm512_setzero_pd(), _CMP_GE_OQ), r,
                                         hi, _CMP_LE_OQ);
    if (t.has_lo) m = _mm512_mask_cmp_pd_mask(m, r, lo, _CMP_GT_OQ);
    return static_cast<unsigned>(m);
}

[[gnu::target("avx512f")]] std::size_t events_avx512(const likely_test& t, const double* x,
                                                      int j0, int j1, std::uint32_t* out,
                                                      std::size_t n) {
    const __m512d hi = _mm512_set1_pd(t.hi), lo = _mm512_set1_pd(t.lo);
    const __m512i iota = _mm512_set_epi32(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
    int j = j0;
    for (; j + 16 <= j1; j += 16) {
        unsigned m = in_avx512(t, _mm512_loadu_pd(x + j), hi, lo) |
                     in_avx512(t, _mm512_loadu_pd(x + j + 8), hi, lo) << 8;
        if (!t.last) m ^= 0xffffu;
        _mm512_mask_compressstoreu_epi32(out + n, static_cast<__mmask16>(m),
                                         _mm512_add_epi32(_mm512_set1_epi32(j), iota));
        n += static_cast<std::size_t>(std::popcount(m));
    }
    return events_baseline(t, x, j, j1, out, n);
}
#endif

// The share of uniform draws in [0, 1) that are events of l; NaN for fractions that are.
double event_share(const event_list& l) {
    const isotope_intervals& e = *l.e;
    return 1.0 - (l.ref + 1 < e.n ? e.cum[l.ref] : 1.0) + (l.ref > 0 ? e.cum[l.ref - 1] : 0.0);
}

// The events of l's row x, found chunk by chunk.
void find_events(event_list& l, const double* x, int ndraw, event_chunk chunk) {
    const likely_test t(*l.e, l.ref);
    if (t.always) return;
    const double share = event_share(l);
    const bool dense = !(share <= 1.0 / 16);   // NaN too
    if (dense) {
        l.bits.assign((static_cast<std::size_t>(ndraw) + 63) / 64, 0);
    } else {
        // A fraction above 1 can make the share negative.
        l.low.reserve(static_cast<std::size_t>(std::max(share, 0.0) * ndraw * 1.05) + 1024);
        l.starts.assign(1, 0);
    }
    // Chunks never straddle a 65536-draw block.
    constexpr int step = 1024;
    static_assert(65536 % step == 0);
    std::uint32_t found[step + 16];
    for (int j0 = 0; j0 < ndraw; j0 += step) {
        const int j1 = std::min(ndraw, j0 + step);
        const std::size_t m = chunk(t, x, j0, j1, found, 0);
        if (dense) {
            for (std::size_t i = 0; i < m; ++i)
                l.bits[found[i] >> 6] |= std::uint64_t{1} << (found[i] & 63);
        } else {
            while (l.starts.size() <= static_cast<std::size_t>(j0 >> 16)) l.starts.push_back(l.events);
            for (std::size_t i = 0; i < m; ++i) l.low.push_back(static_cast<std::uint16_t>(found[i]));
        }
        l.events += m;
    }
    if (!dense) l.starts.push_back(l.events);
    if (l.e->n == 2) {
        l.fixed = 1 - l.ref;
    } else {
        l.iso.resize(l.events);
        for_each_event(l, [&](std::uint32_t j, std::size_t i) {
            l.iso[i] = static_cast<std::uint8_t>(chosen_isotope(*l.e, x[j]));
        });
    }
}

bool cpu_has(sampling_kernels k) {
#if defined(__x86_64__)
    if (k == sampling_kernels::avx2) return __builtin_cpu_supports("avx2");
    if (k == sampling_kernels::avx512) return __builtin_cpu_supports("avx512f");
#endif
    return k == sampling_kernels::best || k == sampling_kernels::baseline;
}

event_chunk finder_for(sampling_kernels k) {
    if (!cpu_has(k))
        throw std::invalid_argument("sampling: the processor cannot run the kernels asked for");
#if defined(__x86_64__)
    if (k == sampling_kernels::best)
        k = cpu_has(sampling_kernels::avx512) ? sampling_kernels::avx512
            : cpu_has(sampling_kernels::avx2) ? sampling_kernels::avx2
                                              : sampling_kernels::baseline;
    if (k == sampling_kernels::avx512) return events_avx512;
    if (k == sampling_kernels::avx2) return events_avx2;
#endif
    return events_baseline;
}

// The event list of every (atom row, element) that some tree atom has, and for each segment
// the index of its first atom in atom_list, which gives every atom its list.
struct tree_events {
    std::vector<event_list> lists;
    std::size_t most_on_a_path = 0;   // events of the atoms from the root to any segment's end
    std::vector<std::uint32_t> seg_atom0;
    std::vector<std::uint32_t> atom_list;
};

tree_events find_tree_events(const tree& t, const double* rnd, int ndraw, std::size_t threads,
                             event_chunk find) {
    tree_events te;
    std::map<std::pair<long long, const isotope_intervals*>, std::uint32_t> ids;
    te.seg_atom0.resize(t.segs.size());
    for (std::size_t s = 0; s < t.segs.size(); ++s) {
        te.seg_atom0[s] = static_cast<std::uint32_t>(te.atom_list.size());
        long long row = t.segs[s].row0;
        for (std::uint32_t r = t.segs[s].run_begin; r < t.segs[s].run_end; ++r)
            for (long long l = 0; l < t.runs[r].len; ++l, ++row) {
                const auto [it, fresh] = ids.emplace(std::pair{row, t.runs[r].element},
                                                     static_cast<std::uint32_t>(te.lists.size()));
                if (fresh) {
                    te.lists.emplace_back();
                    te.lists.back().row = row;
                    te.lists.back().e = t.runs[r].element;
                    te.lists.back().ref = likely_isotope(*t.runs[r].element);
                }
                te.atom_list.push_back(it->second);
            }
    }
    // The lists of one row one after another on one thread, while the row is in its cache.
    std::vector<std::uint32_t> order(te.lists.size());
    for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
        return te.lists[a].row < te.lists[b].row;
    });
    std::atomic<std::size_t> next{0};
    constexpr std::size_t batch = 4;
    run_on_threads(std::min(threads, (order.size() + batch - 1) / batch), [&](std::size_t) {
        for (std::size_t b; (b = next.fetch_add(batch, std::memory_order_relaxed)) < order.size();)
            for (std::size_t i = b; i < std::min(order.size(), b + batch); ++i) {
                event_list& l = te.lists[order[i]];
                find_events(l, rnd + static_cast<std::size_t>(l.row) * static_cast<std::size_t>(ndraw),
                            ndraw, find);
            }
    });
    // A walk logs every event on its path, so its logs can be sized once.
    std::vector<std::pair<std::uint32_t, std::size_t>> todo;
    for (std::uint32_t s : t.roots) todo.emplace_back(s, 0);
    while (!todo.empty()) {
        auto [s, on_path] = todo.back();
        todo.pop_back();
        const std::uint32_t* list = te.atom_list.data() + te.seg_atom0[s];
        for (std::uint32_t r = t.segs[s].run_begin, a = 0; r < t.segs[s].run_end; ++r)
            for (long long l = 0; l < t.runs[r].len; ++l) on_path += te.lists[list[a++]].size();
        te.most_on_a_path = std::max(te.most_on_a_path, on_path);
        for (std::uint32_t k = t.segs[s].kid_begin; k < t.segs[s].kid_end; ++k)
            todo.emplace_back(t.kids[k], on_path);
    }
    return te;
}

// ---------------------------------------------------------------------------------------------
// Walking the tree

// Sums with the same bits, numbered in the order they come (open addressing, at most half full).
class value_index {
public:
    void reset(std::size_t expected) {
        std::size_t cap = 16;
        while (cap < 2 * expected) cap *= 2;
        if (slots_.size() != cap) slots_.assign(cap, 0);
        else std::fill(slots_.begin(), slots_.end(), 0u);
    }
    // The class of v among vals (which this index holds the classes of), added when new.
    std::uint32_t class_of(std::vector<double>& vals, double v) {
        const auto b = std::bit_cast<std::uint64_t>(v);
        if (2 * (vals.size() + 1) > slots_.size()) grow(vals);
        for (std::size_t h = home(b);; h = (h + 1) & (slots_.size() - 1)) {
            const std::uint32_t s = slots_[h];
            if (s == 0) {
                vals.push_back(v);
                slots_[h] = static_cast<std::uint32_t>(vals.size());
                return s + static_cast<std::uint32_t>(vals.size()) - 1;
            }
            if (std::bit_cast<std::uint64_t>(vals[s - 1]) == b) return s - 1;
        }
    }

private:
    std::size_t home(std::uint64_t b) const {
        return static_cast<std::size_t>((b * 0x9e3779b97f4a7c15ULL) >> 32) & (slots_.size() - 1);
    }
    void grow(const std::vector<double>& vals) {
        slots_.assign(2 * slots_.size(), 0);
        for (std::size_t i = 0; i < vals.size(); ++i) {
            std::size_t h = home(std::bit_cast<std::uint64_t>(vals[i]));
            while (slots_[h] != 0) h = (h + 1) & (slots_.size() - 1);
            slots_[h] = static_cast<std::uint32_t>(i + 1);
        }
    }
    std::vector<std::uint32_t> slots_;
};

// One thread's walks. Every draw belongs to a group, numbered as the walk makes them; all draws
// of a group have had the same isotopes at the same atoms since the group was made, so at each
// tree level every group has one partial sum, and the groups whose sums have the same bits form
// one class. The walk goes down the tree, moving the draws of each atom's events into new groups
// and logging the moves, and takes them back on its way up. A new group's draws are kept in draw
// order (the first group has all draws), so its first draw is found by a cursor that skips the
// draws that have left it for groups further down.
class walker {
public:
    walker(const tree& t, const tree_events& ev, const double* rnd, int ndraw)
        : t_(t), ev_(ev), rnd_(rnd), ndraw_(ndraw), raw_(static_cast<std::size_t>(ndraw), 0) {
        // Sized once: growing would leave the memory of each smaller copy touched.
        moved_.reserve(ev.most_on_a_path);
        members_.reserve(ev.most_on_a_path);
    }

    // All draws for compositions lo .. hi - 1, into out[term].
    void walk(std::uint32_t lo, std::uint32_t hi, std::vector<sum_counts>& out) {
        lo_ = lo;
        hi_ = hi;
        out_ = &out;
        count_.assign(lanes, 0);
        for (std::uint32_t l = 0; l < lanes; ++l)
            count_[l] = static_cast<std::uint32_t>((ndraw_ - static_cast<int>(l) + 3) / 4);
        slice_.assign(1, first_group);
        cursor_.assign(1, 0);
        members_.clear();
        levels_.resize(1);
        levels_[0].val.assign(1, 0.0);
        levels_[0].canon.assign(1, 0);
        for (std::uint32_t s : t_.roots)
            if (wanted(s)) visit(s, 0);
    }

private:
    static constexpr std::uint32_t none = ~0u;
    static constexpr std::size_t first_group = ~std::size_t{0};
    // Counts are kept in four lanes by draw number (draw j in lane j % 4): successive events
    // mostly count for the same few groups, and one counter would make every increment wait for
    // the one before it.
    static constexpr std::uint32_t lanes = 4;
    static std::size_t lane(std::size_t k, std::uint32_t j) { return k * lanes + (j & (lanes - 1)); }
    static std::uint32_t total(const std::uint32_t* c) { return c[0] + c[1] + c[2] + c[3]; }
    std::uint32_t groups() const { return static_cast<std::uint32_t>(slice_.size()); }

    // The classes of one tree level: their sums, and the class of every group.
    struct level {
        std::vector<double> val;
        std::vector<std::uint32_t> canon;
    };

    bool wanted(std::uint32_t s) const {
        return t_.segs[s].term_lo < hi_ && t_.segs[s].term_hi > lo_;
    }
    bool in_range(int term) const {
        return term >= 0 && static_cast<std::uint32_t>(term) >= lo_ &&
               static_cast<std::uint32_t>(term) < hi_;
    }

    level& at(std::size_t d) {
        while (levels_.size() <= d) levels_.emplace_back();
        return levels_[d];
    }

    void visit(std::uint32_t s, std::size_t depth) {
        const segment& g = t_.segs[s];
        const std::size_t moved = moved_.size(), steps = steps_.size(), cursors = cursor_log_.size(),
                          ngroups = groups(),
                          members = members_.size();
        bool kids = false;
        for (std::uint32_t k = g.kid_begin; k < g.kid_end; ++k) kids |= wanted(t_.kids[k]);
        const std::uint32_t* list = ev_.atom_list.data() + ev_.seg_atom0[s];
        std::size_t natoms = 0;
        for (std::uint32_t r = g.run_begin; r < g.run_end; ++r)
            natoms += static_cast<std::size_t>(t_.runs[r].len);
        for (std::size_t a = 0; a < natoms; ++a, ++depth) {
            if (a + 1 == natoms && !kids) {
                // The composition's last atom, with nothing below it: its draws are counted
                // where they go, without moving them.
                count_last(ev_.lists[list[a]], depth, (*out_)[static_cast<std::size_t>(g.term)]);
                break;
            }
            step(ev_.lists[list[a]], depth);
        }
        if (kids) {
            if (in_range(g.term)) count_here(depth, (*out_)[static_cast<std::size_t>(g.term)]);
            for (std::uint32_t k = g.kid_begin; k < g.kid_end; ++k)
                if (wanted(t_.kids[k])) visit(t_.kids[k], depth);
        }
        // Back up: the draws to their groups, atom by atom from the last, the cursors to where
        // they stood.
        for (std::size_t a = steps_.size(); a-- > steps;) {
            const std::uint32_t* old = moved_.data() + steps_[a].second;
            for_each_event(*steps_[a].first, [&](std::uint32_t j, std::size_t i) {
                --count_[lane(raw_[j], j)];
                raw_[j] = old[i];
                ++count_[lane(old[i], j)];
            });
        }
        steps_.resize(steps);
        moved_.resize(moved);
        for (std::size_t p = cursor_log_.size(); p-- > cursors;)
            cursor_[cursor_log_[p].first] = cursor_log_[p].second;
        cursor_log_.resize(cursors);
        count_.resize(ngroups * lanes);
        slice_.resize(ngroups);
        cursor_.resize(ngroups);
        members_.resize(members);
    }

    // Level depth + 1 from level depth by one atom whose draws are in l.
    void step(const event_list& l, std::size_t depth) {
        at(depth + 1);
        const level& p = levels_[depth];
        level& q = levels_[depth + 1];
        const isotope_intervals& e = *l.e;
        const auto n = static_cast<std::size_t>(e.n);
        const std::size_t nclass = p.val.size(), ngroups = groups();
        q.val.clear();
        index_.reset(nclass + std::min(l.size(), nclass * (n - 1)));
        merge_.resize(nclass);
        for (std::size_t c = 0; c < nclass; ++c)
            merge_[c] = index_.class_of(q.val, p.val[c] + e.mass[l.ref]);
        memo_.assign(nclass * n, none);
        new_class_.clear();
        const std::size_t ne = l.size();
        const std::size_t m0 = moved_.size();
        steps_.emplace_back(&l, m0);
        moved_.resize(m0 + ne);
        std::uint32_t* log = moved_.data() + m0;
        const std::uint32_t* pc = p.canon.data();
        auto new_group = [&](std::size_t c, std::size_t iso) {
            const std::uint32_t k = groups();
            count_.insert(count_.end(), lanes, 0);
            slice_.push_back(0);
            cursor_.push_back(0);
            new_class_.push_back(index_.class_of(q.val, p.val[c] + e.mass[iso]));
            return k;
        };
        if (l.fixed >= 0) {
            // Every event of a group goes to the same new group: one lookup, and the draws
            // counted by the group they leave, the counts moved once afterwards.
            const auto iso = static_cast<std::size_t>(l.fixed);
            to_.assign(ngroups, none);
            left_.assign(ngroups * lanes, 0);
            for_each_event(l, [&](std::uint32_t j, std::size_t i) {
                const std::uint32_t r = raw_[j];
                std::uint32_t k = to_[r];
                if (k == none) {
                    std::uint32_t& m = memo_[pc[r] * n + iso];
                    if (m == none) m = new_group(pc[r], iso);
                    k = to_[r] = m;
                }
                log[i] = r;
                raw_[j] = k;
                ++left_[lane(r, j)];
            });
            for (std::size_t r = 0; r < ngroups; ++r)
                if (to_[r] != none)
                    for (std::uint32_t a = 0; a < lanes; ++a) {
                        count_[lane(r, a)] -= left_[lane(r, a)];
                        count_[lane(to_[r], a)] += left_[lane(r, a)];
                    }
        } else {
            for_each_event(l, [&](std::uint32_t j, std::size_t i) {
                const std::uint8_t iso = l.iso[i];
                const std::uint32_t r = raw_[j];
                const std::size_t c = pc[r];
                std::uint32_t& k = memo_[c * n + iso];
                if (k == none) k = new_group(c, iso);
                log[i] = r;
                raw_[j] = k;
                --count_[lane(r, j)];
                ++count_[lane(k, j)];
            });
        }
        // The new groups' draws, each group's in draw order, side by side.
        if (groups() > ngroups) {
            fill_.resize(groups() - ngroups);
            std::size_t off = members_.size();
            for (std::uint32_t k = static_cast<std::uint32_t>(ngroups); k < groups(); ++k) {
                slice_[k] = fill_[k - ngroups] = off;
                off += total(&count_[lane(k, 0)]);
            }
            members_.resize(off);
            for_each_event(l, [&](std::uint32_t j, std::size_t) { members_[fill_[raw_[j] - ngroups]++] = j; });
        }
        q.canon.resize(groups());
        for (std::size_t r = 0; r < ngroups; ++r) q.canon[r] = merge_[pc[r]];
        for (std::size_t r = ngroups; r < groups(); ++r) q.canon[r] = new_class_[r - ngroups];
    }

    // The draw at position pos of group r's list.
    std::uint32_t draw_at(std::uint32_t r, std::uint32_t pos) const {
        return slice_[r] == first_group ? pos : members_[slice_[r] + pos];
    }

    // The first draw still in group r (which has one): its cursor moved past the draws that
    // have left, and logged.
    std::uint32_t first_of(std::uint32_t r) {
        std::uint32_t pos = cursor_[r];
        while (raw_[draw_at(r, pos)] != r) ++pos;
        if (pos != cursor_[r]) {
            cursor_log_.emplace_back(r, cursor_[r]);
            cursor_[r] = pos;
        }
        return draw_at(r, pos);
    }

    // Puts the classes with draws, counts and first draws given, in the order of first draws.
    void put(const std::vector<double>& val, sum_counts& out) {
        order_.clear();
        for (std::uint32_t c = 0; c < cls_count_.size(); ++c)
            if (cls_count_[c] != 0) order_.push_back(c);
        std::sort(order_.begin(), order_.end(),
                  [&](std::uint32_t a, std::uint32_t b) { return cls_first_[a] < cls_first_[b]; });
        out.sums.resize(order_.size());
        out.counts.resize(order_.size());
        for (std::size_t i = 0; i < order_.size(); ++i) {
            out.sums[i] = val[order_[i]];
            out.counts[i] = static_cast<int>(cls_count_[order_[i]]);
        }
    }

    void tally(std::uint32_t c, std::uint32_t count, std::uint32_t first) {
        cls_count_[c] += count;
        cls_first_[c] = std::min(cls_first_[c], first);
    }

    // The sums of a composition that ends at level depth.
    void count_here(std::size_t depth, sum_counts& out) {
        const level& q = levels_[depth];
        cls_count_.assign(q.val.size(), 0);
        cls_first_.assign(q.val.size(), none);
        for (std::uint32_t r = 0; r < groups(); ++r)
            if (const std::uint32_t c = total(&count_[lane(r, 0)]); c != 0)
                tally(q.canon[r], c, first_of(r));
        put(q.val, out);
    }

    // The sums of a composition whose last atom, at level depth, has the draws of l: each event
    // goes into a class of its own group and isotope, every other draw stays with its group.
    void count_last(const event_list& l, std::size_t depth, sum_counts& out) {
        const level& p = levels_[depth];
        const isotope_intervals& e = *l.e;
        const auto n = static_cast<std::size_t>(e.n);
        const std::size_t nclass = p.val.size();
        const std::uint32_t ngroups = groups();
        left_.assign(ngroups * lanes, 0);
        memo_.assign(nclass * n, none);
        val_.clear();
        index_.reset(nclass + std::min(l.size(), nclass * (n - 1)));
        cls_lanes_.clear();
        cls_first_.clear();
        auto class_of = [&](double v) {
            const std::uint32_t c = index_.class_of(val_, v);
            if (c == cls_first_.size()) {
                cls_first_.push_back(none);
                cls_lanes_.insert(cls_lanes_.end(), lanes, 0);
            }
            return c;
        };
        const std::uint32_t* pc = p.canon.data();
        if (l.fixed >= 0) {
            // The events of a group all go to one class: counted by group here, and the first
            // event of each group found afterwards.
            for_each_event(l, [&](std::uint32_t j, std::size_t) { ++left_[lane(raw_[j], j)]; });
        } else {
            for_each_event(l, [&](std::uint32_t j, std::size_t i) {
                const std::uint32_t r = raw_[j];
                const std::size_t c = pc[r];
                const std::uint8_t iso = l.iso[i];
                std::uint32_t& k = memo_[c * n + iso];
                if (k == none) {
                    // Events come in draw order: a key's first event is its first draw.
                    k = class_of(p.val[c] + e.mass[iso]);
                    cls_first_[k] = std::min(cls_first_[k], j);
                }
                ++cls_lanes_[lane(k, j)];
                ++left_[lane(r, j)];
            });
        }
        // A draw is an event here when its number fails the likely isotope's test.
        const likely_test likely(e, l.ref);
        const double* x = rnd_ + static_cast<std::size_t>(l.row) * static_cast<std::size_t>(ndraw_);
        carried_.assign(nclass, none);
        for (std::uint32_t r = 0; r < ngroups; ++r) {
            const std::uint32_t all = total(&count_[lane(r, 0)]);
            if (all == 0) continue;
            const std::uint32_t moved = total(&left_[lane(r, 0)]), stay = all - moved;
            // The class of the draws that stay, and with a fixed isotope that of the events.
            std::uint32_t stays = none, goes = none;
            if (stay != 0) {
                std::uint32_t& c = carried_[pc[r]];
                if (c == none) c = class_of(p.val[pc[r]] + e.mass[l.ref]);
                stays = c;
                cls_lanes_[lane(c, 0)] += stay;
            }
            if (moved != 0 && l.fixed >= 0) {
                std::uint32_t& k = memo_[pc[r] * n + static_cast<std::size_t>(l.fixed)];
                if (k == none) k = class_of(p.val[pc[r]] + e.mass[l.fixed]);
                goes = k;
                cls_lanes_[lane(k, 0)] += moved;
            }
            // The group's first draw that stays and its first event, as far as either can come
            // before the first draw known so far of its class.
            const std::uint32_t first = first_of(r);
            bool want_stay = stays != none && first < cls_first_[stays];
            bool want_go = goes != none && first < cls_first_[goes];
            for (std::uint32_t pos = cursor_[r]; want_stay || want_go; ++pos) {
                const std::uint32_t j = draw_at(r, pos);
                if (raw_[j] != r) continue;
                if (!likely.holds(x[j])) {
                    if (want_go) cls_first_[goes] = std::min(cls_first_[goes], j);
                    want_go = false;
                } else {
                    if (want_stay) cls_first_[stays] = std::min(cls_first_[stays], j);
                    want_stay = false;
                }
                want_stay = want_stay && j < cls_first_[stays];
                want_go = want_go && j < cls_first_[goes];
            }
        }
        cls_count_.resize(cls_first_.size());
        for (std::size_t c = 0; c < cls_count_.size(); ++c) cls_count_[c] = total(&cls_lanes_[lane(c, 0)]);
        put(val_, out);
    }

    const tree& t_;
    const tree_events& ev_;
    const double* rnd_;
    int ndraw_;
    std::uint32_t lo_ = 0, hi_ = 0;
    std::vector<sum_counts>* out_ = nullptr;

    std::vector<std::uint32_t> raw_;                    // group of every draw
    std::vector<std::uint32_t> count_;                  // by group and lane
    std::vector<std::size_t> slice_;                    // by group: where its draws start in
                                                        // members_ (first_group: all draws)
    std::vector<std::uint32_t> cursor_;                 // by group
    std::vector<std::uint32_t> members_;                // groups' draws, slice by slice
    std::vector<level> levels_;
    std::vector<std::uint32_t> moved_;                  // by event of each step on the path:
                                                        // the group its draw left
    std::vector<std::pair<const event_list*, std::size_t>> steps_;   // and where each begins
    std::vector<std::pair<std::uint32_t, std::uint32_t>> cursor_log_;   // group, cursor before

    value_index index_;
    std::vector<std::uint32_t> merge_, memo_, new_class_, left_, carried_, order_, to_;
    std::vector<std::size_t> fill_;
    std::vector<std::uint32_t> cls_count_, cls_first_, cls_lanes_;
    std::vector<double> val_;
};

// Ranges of compositions in tree order, each a subtree or a few, walked by one thread; several
// per thread, handed out in turn, so that a thread the system holds back delays no other for
// long.
std::vector<std::size_t> range_bounds(const tree& t, std::size_t threads) {
    const std::size_t nranges = std::min(threads == 1 ? 1 : 8 * threads, t.nterm);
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
    const event_chunk find = finder_for(opt.kernels);
    tree t = tree_builder(comps, rows).take();
    std::vector<sum_counts> out(comps.size());
    if (t.nterm == 0 || ndraw <= 0) return out;

    const auto nt = static_cast<std::size_t>(std::max(opt.threads, 1));
    const tree_events ev = find_tree_events(t, rnd, ndraw, nt, find);
    const std::vector<std::size_t> bounds = range_bounds(t, nt);
    const std::size_t nranges = bounds.size() - 1;
    std::vector<sum_counts> by_term(t.nterm);
    std::atomic<std::size_t> next_range{0};
    run_on_threads(std::min(nt, nranges), [&](std::size_t) {
        walker w(t, ev, rnd, ndraw);
        for (std::size_t r; (r = next_range.fetch_add(1, std::memory_order_relaxed)) < nranges;)
            w.walk(static_cast<std::uint32_t>(bounds[r]), static_cast<std::uint32_t>(bounds[r + 1]),
                   by_term);
    });

    // The walkers' memory, freed in each thread's own heap, given back: the system would
    // otherwise count it as resident through the rest of the run.
#if defined(__GLIBC__)
    if (nt > 1) ::malloc_trim(0);
#endif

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
