/*
 * Ranks library entries for a query by plain enumeration. all_hits scores the entries by the one
 * chosen measure, drops those without a shared mass or a numeric score, and sorts the rest.
 * brute_force_search cuts that list and fills in the other figures; brute_force_truth walks it
 * uncut.
 */
#include "reference/brute_search.hpp"

#include <algorithm>
#include <cmath>

namespace reference {

using namespace vistra;

namespace {

double score_by(rank_by by, const unit_spectrum& q, const unit_spectrum& l) {
    switch (by) {
        case rank_by::mf: return forward_match(q, l);
        case rank_by::rmf: return reverse_match(q, l);
        case rank_by::composite: return composite_score(q, l);
        case rank_by::entropy: return entropy_similarity(q, l);
    }
    return NAN;
}

// An entry occurs once per list, so the tie break leaves no two hits equal and the unstable
// std::sort still gives one fixed order.
bool before(const search_hit& a, const search_hit& b) {
    return a.score > b.score || (a.score == b.score && a.entry < b.entry);
}

std::vector<search_hit> all_hits(const library_index& lib, const unit_spectrum& q, rank_by by) {
    std::vector<search_hit> hits;
    for (std::size_t e = 0; e < lib.size(); ++e) {
        const unit_spectrum l = lib.spectrum(e);
        if (matched_peaks(q, l) == 0) continue;
        search_hit h;
        h.entry = static_cast<std::uint32_t>(e);
        h.score = score_by(by, q, l);
        // NaN compares false with everything and would break the ordering std::sort relies on.
        if (std::isnan(h.score)) continue;
        hits.push_back(h);
    }
    std::sort(hits.begin(), hits.end(), before);
    return hits;
}

}  // namespace

std::vector<search_hit> brute_force_search(const library_index& lib, const unit_spectrum& q,
                                           rank_by by, std::size_t top) {
    std::vector<search_hit> hits = all_hits(lib, q, by);
    // Cutting first limits the full set of scores to the hits that are returned.
    if (hits.size() > top) hits.resize(top);
    for (search_hit& h : hits) {
        const unit_spectrum l = lib.spectrum(h.entry);
        h.forward = forward_match(q, l);
        h.reverse = reverse_match(q, l);
        h.composite = composite_score(q, l);
        h.entropy = entropy_similarity(q, l);
        h.matched = matched_peaks(q, l);
    }
    return hits;
}

std::optional<truth_rank> brute_force_truth(const library_index& lib, const unit_spectrum& q,
                                            rank_by by, const std::vector<std::uint32_t>& truth) {
    const std::vector<search_hit> hits = all_hits(lib, q, by);
    // The list runs best first, so the first match is the best; index 0 is rank 1.
    for (std::size_t i = 0; i < hits.size(); ++i)
        if (std::find(truth.begin(), truth.end(), hits[i].entry) != truth.end())
            return truth_rank{hits[i].entry, i + 1};
    return std::nullopt;
}

}  // namespace reference
