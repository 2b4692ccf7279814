#pragma once
// Top-K library search. The index only proposes candidates (entries sharing a mass with the
// query) and, for the match factors, an upper bound of the ranking score; every hit and score is
// then computed by the routines of compare/scores.hpp, so that the result is exactly that of
// scoring every entry.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "search/index.hpp"

namespace vistra {

enum class rank_by { mf, rmf, composite, entropy };

struct search_hit {
    std::uint32_t entry = 0;   // from 0
    double score = 0;          // the ranking score
    double forward = 0, reverse = 0, composite = 0, entropy = 0;
    int matched = 0;
};

// The rank (from 1) of a query's own compound among all hits, and which entry it is.
struct truth_rank {
    std::uint32_t entry = 0;
    std::size_t rank = 0;
};

struct query_result {
    std::vector<search_hit> hits;     // best first
    std::optional<truth_rank> truth;  // when truth entries were given and one of them is a hit
};

// The ranking score of an entry for the query; NaN for no hit.
double ranking_score(rank_by by, const unit_spectrum& q, const unit_spectrum& l);

// Fills the other scores of a hit.
void score_hit(const unit_spectrum& q, const unit_spectrum& l, search_hit& h);

// True when a ranks before b: the higher score, of equal scores the lower entry.
inline bool ranks_before(const search_hit& a, const search_hit& b) {
    return a.score > b.score || (a.score == b.score && a.entry < b.entry);
}

struct search_request {
    rank_by by = rank_by::mf;
    std::size_t top = 10;
};

// Searches one query. truth lists the entries (ascending) that describe the query's compound;
// the best-ranked of them that is a hit gets its rank.
query_result search_one(const library_index& lib, const unit_spectrum& q,
                        const search_request& req, const std::vector<std::uint32_t>& truth = {});

// Every query, on up to threads threads; results in query order, the same for any thread count.
// progress(done) is called now and then on the calling thread.
std::vector<query_result> search_all(const library_index& lib,
                                     const std::vector<search_spectrum>& queries,
                                     const search_request& req,
                                     const std::vector<std::vector<std::uint32_t>>& truths,
                                     int threads,
                                     const std::function<void(std::size_t)>& progress = {});

}  // namespace vistra
