// Top-K search over the per-mass postings. One walk over the query's masses, ascending, sums for
// every entry that shares a mass the number of shared masses and the query's weights times the
// bound of W_L / |L| that each posting's code gives (and, for the reverse score, the query's
// weight over the shared masses). From these an upper bound of the match factor follows, since
// the ratio term is never above 1:
//   F <= (N_Q * F_D + (n - 1)) / (N_Q + n - 1),   F_D = (sum W_Q W_L)^2 / (sum W_Q^2 sum W_L^2).
// Candidates are then scored exactly, best bounds first, and any candidate whose bound cannot
// reach the K-th score so far is passed over. The bound is widened by more than the rounding of
// its single-precision sums, so it never drops a true hit; where a query's weight lies outside
// [weight_lo, weight_hi] (a mass below 1 or far above any EI spectrum's, a peak 10^-20 of the
// base peak) that rounding has no such limit, and every candidate is scored.
#include "search/search.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>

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
constexpr double weight_lo = 0x1p-40, weight_hi = 0x1p50;

// Sums per entry, kept between queries of one thread; only the entries touched are cleared.
// The sums of one entry side by side, so that a posting touches one place in memory.
// Single precision, since every posting of the query's masses passes through these and memory
// traffic is what a query costs; the bound is widened by the sums' rounding (below).
struct entry_sums {
    float dot = 0;
    std::uint32_t count = 0;
};

struct scratch {
    std::vector<entry_sums> sums;
    std::vector<float> qsq;   // for the reverse score only
    std::vector<std::uint32_t> touched;   // the first ntouched are the entries with a count
    std::size_t ntouched = 0;
    unit_spectrum entry;
    explicit scratch(std::size_t n) : sums(n), qsq(n, 0.0f), touched(n + 1) {}   // one spare for the write past the last
};

// Widened against rounding: see the comment at the top.
// A sum of n positive float terms, each rounded once from its exact value (float weight, float
// product) and once on addition, is within a relative (n + 2) * 2^-24 of the exact sum, to first
// order; F_D squares it. Widened by twice that and more.
double widen_fd(double fd, double n) { return fd * (1 + (n + 2) * 0x1p-21) * (1 + 1e-9) + 1e-12; }
double widen(double f) { return f * (1 + 1e-9) + 1e-9; }

struct candidate {
    double bound;
    std::uint32_t entry;
};

query_result search_with(const library_index& lib, const unit_spectrum& q,
                         const search_request& req, const std::vector<std::uint32_t>& truth,
                         scratch& sc) {
    const index_view& v = lib.view();
    const bool want_qsq = req.by == rank_by::rmf;
    bool in_range = true;
    double sq = 0;
    for (std::size_t i = 0; i < q.mz.size(); ++i) {
        const double wq = nist_weight(q.mz[i], q.intensity[i]);
        if (!(wq >= weight_lo && wq <= weight_hi)) in_range = false;
        sq += wq * wq;
    }
    const std::int32_t* m = v.masses;
    const std::int32_t* const mend = v.masses + v.n_masses;
    for (std::size_t i = 0; i < q.mz.size() && m != mend; ++i) {
        m = std::lower_bound(m, mend, q.mz[i]);
        if (m == mend || *m != q.mz[i]) continue;
        const std::size_t k = static_cast<std::size_t>(m - v.masses);
        lib.check_postings(k);
        const double wq = nist_weight(q.mz[i], q.intensity[i]), wq2 = wq * wq;
        // An entry appears once per mass, so touched never holds more than every entry once;
        // written unconditionally, kept only for a first visit (no branch to mispredict).
        for (std::uint64_t s = 0; s < v.n_segments; ++s)
            for (std::uint64_t p = v.post_begin[k * v.n_segments + s]; p < v.post_begin[k * v.n_segments + s + 1]; ++p) {
                const std::uint64_t e = s * segment_size + (v.postings[p] & (segment_size - 1));
                if (e >= v.n_entries) [[unlikely]] lib.postings_damaged(k);
                entry_sums& a = sc.sums[e];
                sc.touched[sc.ntouched] = static_cast<std::uint32_t>(e);
                sc.ntouched += a.count == 0;
                ++a.count;
                a.dot += static_cast<float>(wq * posting_weight_bound(v.postings[p] >> segment_bits));
                if (want_qsq) sc.qsq[e] += static_cast<float>(wq2);
            }
    }
    const bool bounded = in_range && (req.by == rank_by::mf || req.by == rank_by::rmf);
    const double nq = static_cast<double>(q.mz.size());

    std::vector<candidate> cands;
    cands.reserve(sc.ntouched);
    for (std::size_t t = 0; t < sc.ntouched; ++t) {
        const std::uint32_t e = sc.touched[t];
        double b = inf;
        if (bounded) {
            const double n = sc.sums[e].count;
            const double d = sc.sums[e].dot;
            if (req.by == rank_by::mf) {
                const double fd = widen_fd(d * d / sq, n);
                b = widen((nq * fd + (n - 1)) / (nq + n - 1));
            } else {
                const double qs = sc.qsq[e];
                const double fd = widen_fd(d * d / (qs * (1 - (n + 2) * 0x1p-22)), n);
                b = widen((n * fd + (n - 1)) / (2 * n - 1));
            }
            if (std::isnan(b)) b = inf;
        }
        cands.push_back({b, e});
    }

    // Exact scores.
    auto rescore = [&](std::uint32_t e, search_hit& h) {
        lib.spectrum(e, sc.entry);
        h.entry = e;
        h.score = ranking_score(req.by, q, sc.entry);
        return !std::isnan(h.score);
    };
    const std::size_t k = req.top;
    std::vector<search_hit> best;   // a heap with the hit that ranks last on top
    best.reserve(k + 1);
    auto offer = [&](const search_hit& h) {
        if (best.size() < k) {
            best.push_back(h);
            std::push_heap(best.begin(), best.end(), ranks_before);
        } else if (k > 0 && ranks_before(h, best.front())) {
            std::pop_heap(best.begin(), best.end(), ranks_before);
            best.back() = h;
            std::push_heap(best.begin(), best.end(), ranks_before);
        }
    };
    // A candidate can enter when the heap is not full or its bound reaches the last hit's score
    // (an equal score enters with a lower entry number).
    auto may_enter = [&](double bound) { return best.size() < k || bound >= best.front().score; };

    const auto by_bound = [](const candidate& a, const candidate& b) {
        return a.bound > b.bound || (a.bound == b.bound && a.entry < b.entry);
    };
    const std::size_t first = std::min(k, cands.size());
    std::nth_element(cands.begin(), cands.begin() + static_cast<std::ptrdiff_t>(first), cands.end(),
                     by_bound);
    search_hit h;
    for (std::size_t i = 0; i < cands.size(); ++i)
        if (i < first || may_enter(cands[i].bound))
            if (rescore(cands[i].entry, h)) offer(h);

    query_result res;
    std::sort(best.begin(), best.end(), ranks_before);
    for (search_hit& hit : best) {
        lib.spectrum(hit.entry, sc.entry);
        score_hit(q, sc.entry, hit);
    }
    res.hits = std::move(best);

    // The compound's own best entry, and how many hits rank before it.
    std::optional<search_hit> own;
    for (std::uint32_t t : truth) {
        if (t >= v.n_entries || sc.sums[t].count == 0) continue;
        if (rescore(t, h) && (!own || ranks_before(h, *own))) own = h;
    }
    if (own) {
        std::size_t rank = 0;
        for (std::size_t i = 0; i < res.hits.size() && !rank; ++i)
            if (res.hits[i].entry == own->entry) rank = i + 1;
        if (!rank) {
            rank = 1;
            for (const candidate& c : cands)
                if (c.entry != own->entry && c.bound >= own->score && rescore(c.entry, h) &&
                    ranks_before(h, *own))
                    ++rank;
        }
        res.truth = truth_rank{own->entry, rank};
    }

    for (std::size_t t = 0; t < sc.ntouched; ++t) {
        sc.sums[sc.touched[t]] = entry_sums{};
        sc.qsq[sc.touched[t]] = 0.0f;
    }
    sc.ntouched = 0;
    return res;
}

}  // namespace

query_result search_one(const library_index& lib, const unit_spectrum& q,
                        const search_request& req, const std::vector<std::uint32_t>& truth) {
    scratch sc(lib.size());
    return search_with(lib, q, req, truth, sc);
}

std::vector<query_result> search_all(const library_index& lib,
                                     const std::vector<search_spectrum>& queries,
                                     const search_request& req,
                                     const std::vector<std::vector<std::uint32_t>>& truths,
                                     int threads,
                                     const std::function<void(std::size_t)>& progress) {
    std::vector<query_result> out(queries.size());
    const std::size_t nt =
        std::min<std::size_t>(static_cast<std::size_t>(std::max(1, threads)), queries.size());
    std::atomic<std::size_t> next{0}, done{0};
    static const std::vector<std::uint32_t> none;
    run_on_threads(nt, [&](std::size_t t) {
        scratch sc(lib.size());
        for (std::size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < queries.size();) {
            out[i] = search_with(lib, queries[i].peaks, req, i < truths.size() ? truths[i] : none, sc);
            const std::size_t d = done.fetch_add(1, std::memory_order_relaxed) + 1;
            if (t == 0 && progress) progress(d);
        }
    });
    return out;
}

}  // namespace vistra
