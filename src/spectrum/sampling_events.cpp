// The search for events, in three kernels: a branch-free loop, and AVX2 and AVX-512 loops that
// compare a vector of draws at once and pack the draw numbers of the events into the output.
#include "spectrum/sampling_events.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <map>
#include <stdexcept>
#include <utility>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "support/threads.hpp"

namespace vistra::sampler {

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

namespace {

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

// The share of uniform draws in [0, 1) that are events of l; NaN when a fraction is NaN.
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
    // The AVX2 kernel counts its events with popcnt.
    if (k == sampling_kernels::avx2)
        return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
    if (k == sampling_kernels::avx512) return __builtin_cpu_supports("avx512f");
#endif
    return k == sampling_kernels::best || k == sampling_kernels::baseline;
}

}  // namespace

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
            for (long long l = 0; l < t.runs[r].len; ++l) on_path += te.lists[list[a++]].events;
        te.most_on_a_path = std::max(te.most_on_a_path, on_path);
        for (std::uint32_t k = t.segs[s].kid_begin; k < t.segs[s].kid_end; ++k)
            todo.emplace_back(t.kids[k], on_path);
    }
    return te;
}

}  // namespace vistra::sampler

namespace vistra {

bool sampling_kernels_available(sampling_kernels k) { return sampler::cpu_has(k); }

}  // namespace vistra
