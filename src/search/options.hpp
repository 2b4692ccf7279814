#pragma once
// vistra-search's command line, in the GNU form: long options, "--opt VALUE" or "--opt=VALUE",
// "--" ending the options, "-" a query read from standard input.
#include <cstddef>
#include <string>
#include <vector>

#include "search/search.hpp"

namespace vistra {

struct search_options {
    std::vector<std::string> libraries, queries;
    std::size_t top = 10;
    bool tsv = false;
    bool rank_of_truth = false;
    std::string save_index;   // empty: none
    std::string svg_dir;      // empty: none
    rank_by by = rank_by::mf;
    bool help = false, version = false;
};

// Throws stop with a one-line usage message for anything it cannot read.
search_options read_search_options(int argc, const char* const* argv);

// The thread count: VISTRA_THREADS, else the machine's hardware threads.
int search_threads();

std::string search_usage_text();
std::string search_version_text();

}  // namespace vistra
