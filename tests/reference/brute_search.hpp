#pragma once
// The brute-force library search: every entry scored with the routines of compare/scores.hpp,
// no index, no bound. The exactness tests and the benchmarks compare vistra-search with it.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "search/index.hpp"
#include "search/search.hpp"

namespace reference {

// The best `top` hits of q, best first: entries that share a mass with q and whose ranking score
// is a number, by descending score, equal scores by ascending entry.
std::vector<vistra::search_hit> brute_force_search(const vistra::library_index& lib,
                                                   const vistra::unit_spectrum& q,
                                                   vistra::rank_by by, std::size_t top);

// The rank among all hits of the best-ranked hit of truth (entries from 0), if any is a hit.
std::optional<vistra::truth_rank> brute_force_truth(const vistra::library_index& lib,
                                                    const vistra::unit_spectrum& q,
                                                    vistra::rank_by by,
                                                    const std::vector<std::uint32_t>& truth);

}  // namespace reference
