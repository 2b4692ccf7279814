// Top-K search over the per-mass postings, for up to `lanes` queries at once. The posting lists of
// the batch's masses are walked block by block of entries, so that the sums of a block stay in
// the processor's cache, and each posting is read once for the whole batch: for every entry and
// query of the batch, the number n of shared masses and the sum of (W_Q / |Q|) * b over them,
// where b is the posting's bound of W_L / |L|. That sum bounds the cosine of the weight vectors,
// so its square (widened by the rounding of its single-precision terms) bounds F_D, and with
// F_R <= 1
//   F <= (N_Q * F_D + (n - 1)) / (N_Q + n - 1).
// A candidate whose bound reaches its query's K-th score so far is bounded again with its exact
// ratio term, which needs the entry's peaks but no weights, and scored exactly only when that
// bound reaches it too. Candidates go best bound first within a block, so that the K-th score
// rises early. Every bound is an upper bound of the exact score in floating point, so no true hit
// is dropped: the hits are those of scoring every entry.
#include "search/search.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>
#include <cstdio>

#include "support/stop.hpp"
#include "support/threads.hpp"

namespace vistra {

double ranking_score(rank_by by, const unit_spectrum& q, const unit_spectrum& l) {
    switch (by) {
        case rank_by::mf: return forward_match(q, l);
        case rank_by::rmf: return reverse_match(q, l);
        case rank_by::composite: return composite_score(q, l);
        case rank_by::entropy: return entropy_similarity(q, l);
    }
    return std::numeric_limits<double>::quiet_NaN();
}

void score_hit(const unit_spectrum& q, const unit_spectrum& l, search_hit& h) {
    h.forward = forward_match(q, l);
    h.reverse = reverse_match(q, l);
    h.composite = composite_score(q, l);
    h.entropy = entropy_similarity(q, l);
    h.matched = matched_peaks(q, l);
}

namespace {
constexpr double inf = std::numeric_limits<double>::infinity();

// Queries searched together: the postings are read once for all of them, so more lanes read
// fewer bytes per query, until a block's sums no longer fit the cache. (Bit masks of lanes are
// unsigned.)
constexpr std::size_t lanes = 32;
static_assert(lanes <= 32);

// Entries per block: the block's sums (6 bytes per query, 4 more for the reverse score) fit the
// processor's second-level cache. A divisor of the segment size, so a block lies in one
// segment.
constexpr std::uint64_t block_entries = std::uint64_t{1} << 10;
static_assert(segment_size % block_entries == 0);

constexpr std::size_t pool_size = 2048;

// A query alone sums 12 bytes per entry, so its blocks can be larger: longer runs of each list.
constexpr std::uint64_t single_block_entries = std::uint64_t{1} << 14;
static_assert(segment_size % single_block_entries == 0);

// The posting bounds in single precision, each rounded up so that it stays a bound.
const std::array<float, 256>& float_bounds() {
    static const std::array<float, 256> t = [] {
        std::array<float, 256> b{};
        for (unsigned c = 0; c < 256; ++c) {
            const double d = posting_weight_bound(c);
            float f = static_cast<float>(d);
            if (static_cast<double>(f) < d) f = std::nextafter(f, static_cast<float>(inf));
            b[c] = f;
        }
        return b;
    }();
    return t;
}

// Widened against rounding. A sum of n positive float terms, each the product of two floats that
// are each within 2^-24 of what they stand for, and rounded once on addition, is within a
// relative (n + 2) * 2^-24 of its exact value, to first order; F_D squares it. Widened by four
// times that and more; the absolute term covers terms that underflow.
double widen_fd(double fd, double n) { return fd * (1 + (n + 2) * 0x1p-21) * (1 + 1e-9) + 1e-12; }
// The exact score computes F_D in double, within a few ulps of its value, and may exceed 1 by as
// much: a bound is never clamped below that.
double cap_fd(double fd) { return std::min(fd, 1 + 1e-6); }

struct candidate {
    double bound, fd;   // the first bound, and the bound of F_D it was made with
    std::uint32_t entry;
};

// A posting list that some query of the batch shares: per query, its relative weight there (0 for
// a query without that mass), 1 for a query with it, and the weight squared.
struct batch_list {
    std::size_t list;
    std::uint64_t cursor;
    std::array<float, lanes> w, one, w2;
};

// A value per query of the batch, as one vector (the compiler splits it where registers are
// narrower). Counts are 16-bit where no query has more peaks than that holds.
// The alignment is given, since the default one depends on the instruction set a function is
// compiled for, and the walk is compiled for several.
typedef float lane_vector __attribute__((vector_size(lanes * sizeof(float)), aligned(lanes * sizeof(float))));
typedef std::uint16_t narrow_counts
    __attribute__((vector_size(lanes * sizeof(std::uint16_t)), aligned(lanes * sizeof(std::uint16_t))));
typedef float wide_counts __attribute__((vector_size(lanes * sizeof(float)), aligned(lanes * sizeof(float))));
constexpr std::size_t narrow_limit = 0xffff;

// The sums of one entry of a block (structs, so that containers keep their alignment).
struct narrow_row {
    lane_vector acc;
    narrow_counts cnt;
};
struct wide_row {
    lane_vector acc;
    wide_counts cnt;
};
struct qsq_row {
    lane_vector v;
};

// A batch of one query (the first query of a run, or a search of one) sums in scalars.
struct single_row {
    float acc = 0, qsq = 0;
    std::uint32_t cnt = 0;
};

// The sums of a block, entry by entry; the squared weights of the reverse score apart.
struct block_sums {
    std::vector<narrow_row> narrow;
    std::vector<wide_row> wide;
    std::vector<qsq_row> qsq;
    std::vector<single_row> single;
    explicit block_sums(std::size_t entries) : narrow(entries), qsq(entries) {}
};

// The postings of one block of entries [lo, lo + count) of segment seg (numbers within the
// segment), each handed to the adder that start(list) makes for its list, with the entry's place
// in the block and its code's bound. A list's entries ascend strictly; one that does not is
// damage (one beyond the library is left unread, and found when the segment ends).
template <class Start>
inline __attribute__((always_inline)) void walk_postings(const library_index& lib,
                                                         std::vector<batch_list>& lists,
                                                         std::uint64_t seg, std::uint64_t lo,
                                                         std::uint64_t count, Start&& start) {
    const index_view& v = lib.view();
    const std::uint32_t* const postings = v.postings;
    const std::uint64_t* const post_begin = v.post_begin;
    const std::uint64_t nseg = v.n_segments;
    const float* const bound = float_bounds().data();
    const std::uint64_t hi = lo + count;
    for (batch_list& bl : lists) {
        const std::uint64_t end = post_begin[bl.list * nseg + seg + 1];
        std::uint64_t p = bl.cursor, next = lo;
        auto add = start(bl);
        for (; p < end; ++p) {
            const std::uint32_t post = postings[p];
            const std::uint64_t e = post & (segment_size - 1);
            if (e >= hi) break;
            if (e < next) [[unlikely]] lib.postings_damaged(bl.list);
            next = e + 1;
            add(static_cast<std::size_t>(e - lo), bound[post >> segment_bits]);
        }
        bl.cursor = p;
        // This list's postings of the next block: a few cache lines, which the hardware would
        // not fetch ahead for so short a run.
        __builtin_prefetch(postings + p);
        __builtin_prefetch(postings + p + 16);
    }
}

// A batch of one. Its loop's speed moved by a tenth with where the function happened to land;
// a cache line's start keeps it where it was measured.
__attribute__((aligned(64))) void walk_single(const library_index& lib,
                                              std::vector<batch_list>& lists, std::uint64_t seg,
                                              std::uint64_t lo, std::uint64_t count, bool reverse,
                                              single_row* rows) {
    walk_postings(lib, lists, seg, lo, count, [&](const batch_list& bl) __attribute__((always_inline)) {
        const float w = bl.w[0], w2 = bl.w2[0];
        return [rows, w, w2, reverse](std::size_t at, float c) __attribute__((always_inline)) {
            single_row& r = rows[at];
            r.acc += c * w;
            ++r.cnt;
            if (reverse) r.qsq += w2;
        };
    });
}

// A batch in vector rows.
template <class Row>
inline __attribute__((always_inline)) void walk_rows(const library_index& lib,
                                                     std::vector<batch_list>& lists,
                                                     std::uint64_t seg, std::uint64_t lo,
                                                     std::uint64_t count, bool reverse,
                                                     Row* rows, qsq_row* qsq) {
    walk_postings(lib, lists, seg, lo, count, [&](const batch_list& bl) __attribute__((always_inline)) {
        lane_vector w, w2;
        std::memcpy(&w, bl.w.data(), sizeof w);
        std::memcpy(&w2, bl.w2.data(), sizeof w2);
        decltype(Row::cnt) one;
        for (std::size_t j = 0; j < lanes; ++j) one[j] = bl.one[j] != 0;
        return [rows, qsq, w, w2, one, reverse](std::size_t at, float c) __attribute__((always_inline)) {
            Row& r = rows[at];
            r.acc += c * w;
            r.cnt += one;
            if (reverse) qsq[at].v += w2;
        };
    });
}

#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && !defined(__SANITIZE_THREAD__)
#define VISTRA_WALK_CLONES __attribute__((target_clones("avx512f", "avx2", "default")))
#else
#define VISTRA_WALK_CLONES
#endif

// The entries of a block that pass some query's loose test (a count and at least loose[j]):
// their place and which queries they pass, as bits.
// Each row is cleared as it is read, ready for the next block.
struct passed {
    std::uint32_t at, which;
    std::array<float, lanes> acc, cnt;
};

template <class Row>
inline __attribute__((always_inline)) void scan_rows(Row* rows, std::size_t count,
                                                     const lane_vector& loose,
                                                     std::vector<passed>& out) {
    out.clear();
    const lane_vector zero{};
    for (std::size_t at = 0; at < count; ++at) {
        Row& r = rows[at];
        const lane_vector cnt = __builtin_convertvector(r.cnt, lane_vector);
        const auto pass_v = (r.acc >= loose) & (cnt > zero);
        unsigned pass = 0;
        for (std::size_t j = 0; j < lanes; ++j) pass |= static_cast<unsigned>(pass_v[j] != 0) << j;
        if (pass) {
            passed& p = out.emplace_back();
            p.at = static_cast<std::uint32_t>(at);
            p.which = pass;
            std::memcpy(p.acc.data(), &r.acc, sizeof r.acc);
            std::memcpy(p.cnt.data(), &cnt, sizeof cnt);
        }
        r = Row{};
    }
}

VISTRA_WALK_CLONES
void walk_narrow(const library_index& lib, std::vector<batch_list>& lists, std::uint64_t seg,
                 std::uint64_t lo, std::uint64_t count, bool reverse, block_sums& b) {
    walk_rows(lib, lists, seg, lo, count, reverse, b.narrow.data(), b.qsq.data());
}

VISTRA_WALK_CLONES
void walk_wide(const library_index& lib, std::vector<batch_list>& lists, std::uint64_t seg,
               std::uint64_t lo, std::uint64_t count, bool reverse, block_sums& b) {
    walk_rows(lib, lists, seg, lo, count, reverse, b.wide.data(), b.qsq.data());
}

VISTRA_WALK_CLONES
void scan_narrow(block_sums& b, std::size_t count, const lane_vector& loose, std::vector<passed>& out) {
    scan_rows(b.narrow.data(), count, loose, out);
}

VISTRA_WALK_CLONES
void scan_wide(block_sums& b, std::size_t count, const lane_vector& loose, std::vector<passed>& out) {
    scan_rows(b.wide.data(), count, loose, out);
}

// A posting list of one query's mass, and the query's relative weight there.
struct query_list {
    std::size_t list;
    float w;
};

struct lane_scratch {
    std::vector<double> weights;          // nist_weight of the query's peaks
    std::vector<std::int32_t> at_mass;    // the query's peak at each mass up to its largest, or -1
    std::vector<float> min_acc;           // by n: the least sum whose bound can reach the threshold
    std::vector<candidate> cands;
    unit_spectrum entry;
};

// One query of a batch: everything but the walk.
class lane_search {
public:
    lane_search(const library_index& lib, const unit_spectrum& q, const search_request& req,
                const std::vector<std::uint32_t>& truth, lane_scratch& sc)
        : lib_(lib), v_(lib.view()), q_(q), req_(req), sc_(sc) {
        prepare(truth);
    }

    // The posting lists of the query's masses, ascending, with its relative weight there.
    const std::vector<query_list>& lists() const { return lists_; }

    // The relative weight of each of the query's peaks; 0 for all when the score has no bound.
    double relative_weight(std::size_t i) const {
        return bounded_ ? std::fabs(sc_.weights[i]) / norm_ : 0.0;
    }
    bool bounded() const { return bounded_; }

    // The least acc of an entry that can matter, whatever its n: -1 lets every touched entry pass.
    float loose_min_acc() {
        const double t = threshold();
        if (!bounded_ || reverse_ || t == -inf || q_.mz.empty()) return -1.0f;
        if (t == inf) return static_cast<float>(inf);
        if (t != threshold_) make_min_acc(t);
        return loose_;
    }

    // Candidates wait in a pool over several blocks and are then settled best first, so that the
    // K-th score rises early on the best bounds of many blocks.
    bool pool_full() const { return sc_.cands.size() >= pool_size; }

    // Entry e of the block with sums a (acc), n (count) and qs (reverse only).
    void consider(std::uint32_t e, float a, float n, float qs) {
        if (n == 0) return;
        const double t = threshold();
        if (t == inf) return;
        const std::size_t c = static_cast<std::size_t>(n);
        if (bounded_ && !reverse_ && t > -inf && !(a >= sc_.min_acc[std::min(c, sc_.min_acc.size() - 1)]))
            return;
        const auto [b, fd] = first_bound(a, n, qs);
        if (b >= t) sc_.cands.push_back({b, fd, e});
    }

    // The pool's candidates, best first: bounded again with the exact ratio term, then scored.
    // What is left below the K-th score can never enter.
    void settle() {
        std::vector<candidate>& cs = sc_.cands;
        std::sort(cs.begin(), cs.end(), [](const candidate& a, const candidate& b) {
            return a.bound > b.bound || (a.bound == b.bound && a.entry < b.entry);
        });
        search_hit h;
        constexpr std::size_t ahead = 8;
        for (std::size_t i = 0; i < std::min(cs.size(), 2 * ahead); ++i)
            __builtin_prefetch(&v_.peak_begin[cs[i].entry]);
        for (std::size_t i = 0; i < cs.size(); ++i) {
            const candidate& c = cs[i];
            const double t = threshold();
            if (c.bound < t) break;
            // The peaks a few candidates on, whose offsets were fetched a few before.
            if (i + 2 * ahead < cs.size()) __builtin_prefetch(&v_.peak_begin[cs[i + 2 * ahead].entry]);
            if (i + ahead < cs.size()) {
                const std::uint32_t e = cs[i + ahead].entry;
                const std::uint64_t a = v_.peak_begin[e], b = v_.peak_begin[e + 1];
                for (std::uint64_t p = a; p < b; p += 32) __builtin_prefetch(&v_.mz16[p]);
                for (std::uint64_t p = a; p < b; p += 8) __builtin_prefetch(&v_.intensity[p]);
            }
            if (!seeded_.empty() && std::binary_search(seeded_.begin(), seeded_.end(), c.entry)) continue;
            if (bounded_) {
                const nist_ratios r = ratios(c.entry);
                if (r.n == 0) continue;
                if (nist_combine(c.fd, r, reverse_ ? r.n : static_cast<long long>(nq_)) < t) continue;
            }
            lib_.spectrum(c.entry, sc_.entry);
            h.entry = c.entry;
            h.score = exact(sc_.entry);
            if (std::isnan(h.score)) continue;
            if (own_ && h.entry != own_->entry && ranks_before(h, *own_)) ++before_own_;
            offer(h);
        }
        cs.clear();
    }

    query_result finish() {
        query_result res;
        std::sort(best_.begin(), best_.end(), ranks_before);
        for (search_hit& hit : best_) {
            lib_.spectrum(hit.entry, sc_.entry);
            score_hit(q_, sc_.entry, hit);
        }
        res.hits = std::move(best_);
        if (own_) res.truth = truth_rank{own_->entry, before_own_ + 1};
        return res;
    }

private:
    const library_index& lib_;
    const index_view& v_;
    const unit_spectrum& q_;
    const search_request& req_;
    lane_scratch& sc_;
    bool bounded_ = false, reverse_ = false, dense_masses_ = false;
    double nq_ = 0, norm_ = 0;
    std::vector<search_hit> best_;   // a heap with the hit that ranks last on top
    std::optional<search_hit> own_;
    std::vector<std::uint32_t> seeded_;   // ascending: scored before the walk
    std::vector<query_list> lists_;
    std::size_t before_own_ = 0;
    double threshold_ = -inf;   // what min_acc was made for
    float loose_ = 0;           // the least of min_acc

    void prepare(const std::vector<std::uint32_t>& truth) {
        const std::size_t n = q_.mz.size();
        nq_ = static_cast<double>(n);
        reverse_ = req_.by == rank_by::rmf;
        sc_.weights.resize(n);
        double sq = 0;
        for (std::size_t i = 0; i < n; ++i) {
            sc_.weights[i] = nist_weight(q_.mz[i], q_.intensity[i]);
            sq += sc_.weights[i] * sc_.weights[i];
        }
        norm_ = std::sqrt(sq);
        // A norm that over- or underflows leaves relative weights that bound nothing.
        bounded_ = (req_.by == rank_by::mf || req_.by == rank_by::rmf) && std::isfinite(norm_) &&
                   sq >= 0x1p-900;
        // The query's peaks by mass, for prepared masses; any other query takes the merge.
        dense_masses_ = n > 0 && q_.mz.front() >= 0 && q_.mz.back() <= max_unit_mass;
        sc_.at_mass.assign(dense_masses_ ? static_cast<std::size_t>(q_.mz.back()) + 1 : 0, -1);
        if (dense_masses_)
            for (std::size_t i = 0; i < n; ++i)
                sc_.at_mass[static_cast<std::size_t>(q_.mz[i])] = static_cast<std::int32_t>(i);
        sc_.min_acc.assign(n + 1, 0.0f);
        sc_.min_acc[0] = static_cast<float>(inf);
        const std::int32_t* m = v_.masses;
        const std::int32_t* const mend = v_.masses + v_.n_masses;
        for (std::size_t i = 0; i < n && m != mend; ++i) {
            m = std::lower_bound(m, mend, q_.mz[i]);
            if (m == mend || *m != q_.mz[i]) continue;
            const std::size_t k = static_cast<std::size_t>(m - v_.masses);
            lib_.check_postings(k);
            lists_.push_back({k, static_cast<float>(relative_weight(i))});
        }
        best_.reserve(req_.top + 1);

        // The compound's own best entry, scored first, so that the walk can count what ranks
        // before it.
        search_hit h;
        for (std::uint32_t t : truth) {
            if (t >= v_.n_entries) continue;
            lib_.spectrum(t, sc_.entry);
            if (matched_peaks(q_, sc_.entry) == 0) continue;
            h.entry = t;
            h.score = exact(sc_.entry);
            if (!std::isnan(h.score) && (!own_ || ranks_before(h, *own_))) own_ = h;
        }
        if (bounded_) seed();
    }

    // A first K-th score before the walk: the entries with the largest sums over the query's
    // heaviest masses are likely hits, so they are scored first (once: the walk passes over
    // them), which lets the walk's bounds drop most entries from its first block on.
    void seed() {
        constexpr std::size_t heavy = 3;
        const std::size_t want = std::min<std::size_t>(4 * req_.top + 8, 64);
        std::vector<query_list> hl = lists_;
        if (hl.empty() || req_.top == 0) return;
        const std::size_t nh = std::min(heavy, hl.size());
        std::partial_sort(hl.begin(), hl.begin() + static_cast<std::ptrdiff_t>(nh), hl.end(),
                          [](const query_list& a, const query_list& b) { return a.w > b.w || (a.w == b.w && a.list < b.list); });
        const float* const bound = float_bounds().data();
        // The lists merged by entry, segment by segment: partial sums, the best `want` kept.
        std::vector<std::pair<float, std::uint32_t>> top;   // a heap, the least on top
        auto keep = [&](float a, std::uint64_t e) {
            const auto worse = [](const auto& x, const auto& y) { return x.first > y.first || (x.first == y.first && x.second < y.second); };
            if (top.size() < want) {
                top.push_back({a, static_cast<std::uint32_t>(e)});
                std::push_heap(top.begin(), top.end(), worse);
            } else if (a > top.front().first) {
                std::pop_heap(top.begin(), top.end(), worse);
                top.back() = {a, static_cast<std::uint32_t>(e)};
                std::push_heap(top.begin(), top.end(), worse);
            }
        };
        for (std::uint64_t s = 0; s < v_.n_segments; ++s) {
            std::array<std::uint64_t, heavy> p{}, end{};
            for (std::size_t i = 0; i < nh; ++i) {
                p[i] = v_.post_begin[hl[i].list * v_.n_segments + s];
                end[i] = v_.post_begin[hl[i].list * v_.n_segments + s + 1];
            }
            for (;;) {
                std::uint64_t e = segment_size;
                for (std::size_t i = 0; i < nh; ++i)
                    if (p[i] < end[i]) e = std::min<std::uint64_t>(e, v_.postings[p[i]] & (segment_size - 1));
                if (e == segment_size) break;
                float a = 0;
                for (std::size_t i = 0; i < nh; ++i)
                    if (p[i] < end[i] && (v_.postings[p[i]] & (segment_size - 1)) == e) {
                        a += hl[i].w * bound[v_.postings[p[i]] >> segment_bits];
                        ++p[i];
                    }
                // An entry beyond the library is damage; the walk reports it.
                if (s * segment_size + e < v_.n_entries) keep(a, s * segment_size + e);
            }
        }
        search_hit h;
        for (const auto& [a, e] : top) {
            lib_.spectrum(e, sc_.entry);
            h.entry = e;
            h.score = exact(sc_.entry);
            seeded_.push_back(e);
            if (std::isnan(h.score)) continue;
            if (own_ && h.entry != own_->entry && ranks_before(h, *own_)) ++before_own_;
            offer(h);
        }
        std::sort(seeded_.begin(), seeded_.end());
    }

    double exact(const unit_spectrum& l) const {
        switch (req_.by) {
            case rank_by::mf: return forward_match(q_, sc_.weights, l);
            case rank_by::rmf: return reverse_match(q_, sc_.weights, l);
            default: return ranking_score(req_.by, q_, l);
        }
    }

    // The least score a candidate must be able to reach to matter: the K-th score so far, or the
    // own entry's score where that is lower; -inf while the heap is not full.
    double threshold() const {
        double t = req_.top == 0 ? inf : best_.size() < req_.top ? -inf : best_.front().score;
        if (own_) t = std::min(t, own_->score);
        return t;
    }

    // The least acc with which an entry of n shared masses can reach threshold t (lowered a
    // little, as the exact bound is checked after it).
    void make_min_acc(double t) {
        threshold_ = t;
        for (std::size_t n = 1; n < sc_.min_acc.size(); ++n) {
            const double dn = static_cast<double>(n);
            const double need = (t * (nq_ + dn - 1) - (dn - 1)) / nq_;   // of the widened F_D
            const double a =
                need <= 0 ? 0.0 : std::sqrt(need / ((1 + (dn + 2) * 0x1p-21) * (1 + 1e-9)));
            sc_.min_acc[n] = static_cast<float>(a * (1 - 1e-6));
        }
        loose_ = *std::min_element(sc_.min_acc.begin() + 1, sc_.min_acc.end());
    }

    // The first bound, from the block's sums, and the bound of F_D in it; inf where the score has
    // no bound.
    std::pair<double, double> first_bound(double a, double n, double qsq) const {
        if (!bounded_) return {inf, inf};
        nist_ratios r;
        r.n = static_cast<long long>(n);
        r.sum = n - 1;   // every ratio term is at most 1
        if (!reverse_) {
            const double fd = cap_fd(widen_fd(a * a, n));
            return {nist_combine(fd, r, static_cast<long long>(nq_)), fd};
        }
        const double qs = qsq * (1 - (n + 2) * 0x1p-22);
        const double fd = qs > 0 ? cap_fd(widen_fd(a * a / qs, n)) : inf;
        return {nist_combine(fd, r, r.n), fd};
    }

    void offer(const search_hit& h) {
        const std::size_t k = req_.top;
        if (best_.size() < k) {
            best_.push_back(h);
            std::push_heap(best_.begin(), best_.end(), ranks_before);
        } else if (k > 0 && ranks_before(h, best_.front())) {
            std::pop_heap(best_.begin(), best_.end(), ranks_before);
            best_.back() = h;
            std::push_heap(best_.begin(), best_.end(), ranks_before);
        }
    }

    // nist_ratio_sum of the query and entry e, read from the index in place: the entry's peaks
    // ascend, so its common masses come in the same order.
    nist_ratios ratios(std::uint32_t e) {
        if (!dense_masses_) {
            lib_.spectrum(e, sc_.entry);
            return nist_ratio_sum(q_, sc_.entry);
        }
        lib_.check_peaks(e);
        const std::uint64_t a = v_.peak_begin[e], n = v_.peak_begin[e + 1] - a;
        if (const std::int32_t* wide = wide_masses(v_, e)) return ratios(wide, v_.intensity + a, n);
        return ratios(v_.mz16 + a, v_.intensity + a, n);
    }

    template <class Mass>
    nist_ratios ratios(const Mass* mz, const double* intensity, std::uint64_t n) const {
        nist_ratios r;
        double prev_q = 0.0, prev_l = 0.0;
        const std::int64_t top = static_cast<std::int64_t>(sc_.at_mass.size()) - 1;
        for (std::uint64_t p = 0; p < n; ++p) {
            const std::int64_t m = mz[p];
            if (m > top) break;
            if (m < 0) continue;
            const std::int32_t i = sc_.at_mass[static_cast<std::size_t>(m)];
            if (i >= 0)
                nist_add_ratio(q_.intensity[static_cast<std::size_t>(i)], intensity[p], prev_q,
                               prev_l, r);
        }
        return r;
    }
};

struct batch_scratch {
    block_sums sums;
    std::vector<batch_list> lists;
    std::vector<passed> pass;
    std::array<lane_scratch, lanes> lane;
    explicit batch_scratch(std::size_t entries) : sums(std::min<std::uint64_t>(entries, block_entries)) {}
};

// Searches queries[0 .. n), n <= lanes, with truths[i] for query i where given.
void search_batch(const library_index& lib, const search_spectrum* const* queries, std::size_t n,
                  const search_request& req, const std::vector<std::uint32_t>* const* truths,
                  batch_scratch& sc, query_result* out) {
    const index_view& v = lib.view();
    std::vector<lane_search> ls;
    ls.reserve(n);
    for (std::size_t j = 0; j < n; ++j) ls.emplace_back(lib, queries[j]->peaks, req, *truths[j], sc.lane[j]);

    // The batch's lists, ascending; a list that two queries share is one.
    struct use {
        std::size_t list, lane;
        float w;
    };
    std::vector<use> uses;
    for (std::size_t j = 0; j < n; ++j)
        for (const query_list& ql : ls[j].lists()) uses.push_back({ql.list, j, ql.w});
    std::sort(uses.begin(), uses.end(), [](const use& a, const use& b) { return a.list < b.list; });
    sc.lists.clear();
    for (const use& u : uses) {
        if (sc.lists.empty() || sc.lists.back().list != u.list) {
            batch_list bl{};
            bl.list = u.list;
            sc.lists.push_back(bl);
        }
        batch_list& bl = sc.lists.back();
        bl.w[u.lane] = u.w;
        bl.one[u.lane] = 1.0f;
        bl.w2[u.lane] = u.w * u.w;
    }

    const bool reverse = req.by == rank_by::rmf;
    bool narrow = true;
    for (std::size_t j = 0; j < n; ++j) narrow = narrow && queries[j]->peaks.mz.size() <= narrow_limit;
    block_sums& b = sc.sums;
    if (n == 1 && b.single.empty()) b.single.resize(std::min<std::uint64_t>(v.n_entries, single_block_entries));
    if (!narrow && n > 1 && b.wide.size() != b.narrow.size()) b.wide.resize(b.narrow.size());
    const std::uint64_t ne = v.n_entries;
    lane_vector loose;
    for (std::uint64_t s = 0; s < v.n_segments; ++s) {
        for (batch_list& bl : sc.lists) bl.cursor = v.post_begin[bl.list * v.n_segments + s];
        const std::uint64_t seg_lo = s * segment_size, seg_hi = std::min(ne, seg_lo + segment_size);
        const std::uint64_t step = n == 1 ? single_block_entries : block_entries;
        for (std::uint64_t lo = seg_lo; lo < seg_hi; lo += step) {
            const std::size_t count = static_cast<std::size_t>(std::min(seg_hi, lo + step) - lo);
            // Lanes without a query let nothing pass.
            for (std::size_t j = 0; j < lanes; ++j)
                loose[j] = j < n ? ls[j].loose_min_acc() : static_cast<float>(inf);
            if (n == 1) {
                walk_single(lib, sc.lists, s, lo - seg_lo, count, reverse, b.single.data());
                const float l = loose[0];
                for (std::size_t at = 0; at < count; ++at) {
                    single_row& r = b.single[at];
                    if (r.cnt > 0 && r.acc >= l)
                        ls[0].consider(static_cast<std::uint32_t>(lo + at), r.acc, static_cast<float>(r.cnt), r.qsq);
                    r = single_row{};
                }
                if (ls[0].pool_full()) ls[0].settle();
                continue;
            }
            if (narrow) {
                walk_narrow(lib, sc.lists, s, lo - seg_lo, count, reverse, b);
                scan_narrow(b, count, loose, sc.pass);
            } else {
                walk_wide(lib, sc.lists, s, lo - seg_lo, count, reverse, b);
                scan_wide(b, count, loose, sc.pass);
            }
            for (const passed& ps : sc.pass)
                for (unsigned pass = ps.which; pass; pass &= pass - 1) {
                    const unsigned j = static_cast<unsigned>(__builtin_ctz(pass));
                    ls[j].consider(static_cast<std::uint32_t>(lo + ps.at), ps.acc[j], ps.cnt[j], b.qsq[ps.at].v[j]);
                }
            if (reverse) std::fill(b.qsq.begin(), b.qsq.begin() + static_cast<std::ptrdiff_t>(count), qsq_row{});
            for (std::size_t j = 0; j < n; ++j)
                if (ls[j].pool_full()) ls[j].settle();
        }
        // Every posting of the segment has been read, or a list holds an entry beyond the library.
        for (const batch_list& bl : sc.lists)
            if (bl.cursor != v.post_begin[bl.list * v.n_segments + s + 1]) lib.postings_damaged(bl.list);
    }
    for (std::size_t j = 0; j < n; ++j) {
        ls[j].settle();
        out[j] = ls[j].finish();
    }
}

}  // namespace

query_result search_one(const library_index& lib, const unit_spectrum& q,
                        const search_request& req, const std::vector<std::uint32_t>& truth) {
    batch_scratch sc(lib.size());
    search_spectrum s;
    s.peaks = q;
    const search_spectrum* qp = &s;
    const std::vector<std::uint32_t>* tp = &truth;
    query_result r;
    search_batch(lib, &qp, 1, req, &tp, sc, &r);
    return r;
}

std::vector<query_result> search_all(const library_index& lib,
                                     const std::vector<search_spectrum>& queries,
                                     const search_request& req,
                                     const std::vector<std::vector<std::uint32_t>>& truths,
                                     int threads,
                                     const std::function<void(std::size_t)>& progress) {
    std::vector<query_result> out(queries.size());
    // A mapped index checks each posting list on first use: the lists of the queries are checked
    // here on every thread, rather than one by one by the batch that first reads them. Damage is
    // left for the search to meet, so that its message does not depend on the thread count.
    if (lib.checked_on_use() && threads > 1) {
        const index_view& v = lib.view();
        std::vector<std::size_t> used;
        for (const search_spectrum& q : queries)
            for (int m : q.peaks.mz) {
                const std::int32_t* at = std::lower_bound(v.masses, v.masses + v.n_masses, m);
                if (at != v.masses + v.n_masses && *at == m) used.push_back(static_cast<std::size_t>(at - v.masses));
            }
        std::sort(used.begin(), used.end());
        used.erase(std::unique(used.begin(), used.end()), used.end());
        const std::size_t nc = std::min<std::size_t>(static_cast<std::size_t>(threads), used.size());
        run_on_threads(nc, [&](std::size_t t) {
            for (std::size_t i = t; i < used.size(); i += nc) try {
                    lib.check_postings(used[i]);
                } catch (const stop&) {
                }
        });
    }
    const std::size_t batches = (queries.size() + lanes - 1) / lanes;
    const std::size_t nt =
        std::min<std::size_t>(static_cast<std::size_t>(std::max(1, threads)), batches);
    std::atomic<std::size_t> next{0}, done{0};
    static const std::vector<std::uint32_t> none;
    run_on_threads(nt, [&](std::size_t t) {
        auto sc = std::make_unique<batch_scratch>(lib.size());
        for (std::size_t bi; (bi = next.fetch_add(1, std::memory_order_relaxed)) < batches;) {
            const std::size_t first = bi * lanes, n = std::min(lanes, queries.size() - first);
            std::array<const search_spectrum*, lanes> qp{};
            std::array<const std::vector<std::uint32_t>*, lanes> tp{};
            for (std::size_t j = 0; j < n; ++j) {
                qp[j] = &queries[first + j];
                tp[j] = first + j < truths.size() ? &truths[first + j] : &none;
            }
            search_batch(lib, qp.data(), n, req, tp.data(), *sc, &out[first]);
            const std::size_t d = done.fetch_add(n, std::memory_order_relaxed) + n;
            if (t == 0 && progress) progress(d);
        }
    });
    return out;
}

}  // namespace vistra
