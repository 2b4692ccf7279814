#pragma once
// What a search shows: the hit list for people, the TSV lines for scripts, the rank of each
// query's own compound with its summary, and mirror plots of the best hits.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "search/index.hpp"
#include "search/search.hpp"

namespace vistra {

// The TSV header line, with its newline.
std::string tsv_header();

// A text as a TSV field: tabs and line ends become blanks.
std::string tsv_field(std::string_view text);

// The TSV lines of one query (number from 1), one per hit.
void append_tsv(std::string& out, std::size_t number, const search_spectrum& q,
                const library_index& lib, const query_result& r);

// The header and hit list of one query. truth_line: add the rank of the query's compound;
// in_library: whether the library holds an entry of that compound.
void append_hit_list(std::string& out, std::size_t number, const search_spectrum& q,
                     const library_index& lib, const query_result& r, bool truth_line,
                     bool in_library);

// The same compound: the first 14 characters of the InChIKey when both have one, else the same
// name, ignoring case, with runs of blanks taken as one.
std::string compound_name_key(std::string_view name);

// For every query, the entries (ascending) that describe its compound.
std::vector<std::vector<std::uint32_t>> truth_entries(const library_index& lib,
                                                      const std::vector<search_spectrum>& queries);

// The summary lines of the rank of truth over all queries.
std::string truth_summary(const std::vector<search_spectrum>& queries,
                          const std::vector<std::vector<std::uint32_t>>& truths,
                          const std::vector<query_result>& results);

// DIR/query-Q-rank-R.svg for each query's best hits (up to three): the query up, the entry
// down. Throws stop when a file cannot be written.
void write_mirror_plots(const std::string& dir, const library_index& lib,
                        const std::vector<search_spectrum>& queries,
                        const std::vector<query_result>& results);

}  // namespace vistra
