#pragma once
// The library and the queries as the command line names them: MSP files (or standard input for
// "-"), saved indexes, and measured spectra in the exp.dat form.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "compare/msp_reader.hpp"
#include "search/index.hpp"

namespace vistra {

// One line on standard error after "vistra-search: warning: ".
void search_warning(std::string_view text);

// Skipped records: the first ten are shown, then only counted.
class skip_log {
public:
    void skipped(const std::string& file, const msp_warning& w);
    void finish() const;   // the count of the records not shown, if any
private:
    std::size_t shown_ = 0, more_ = 0;
};

// A line on standard error that is rewritten in place, only when standard error is a terminal.
class progress_meter {
public:
    progress_meter();
    ~progress_meter();
    void show(const std::string& text);
    void done();
private:
    bool on_;
    bool shown_ = false;
};

// Entries numbered across the files in order. A single saved index is used straight from its
// mapping; anything else is read into a new index. Throws stop when no entry could be read.
library_index read_library(const std::vector<std::string>& files, int threads, skip_log& log);

// Queries numbered across the files in order.
std::vector<search_spectrum> read_queries(const std::vector<std::string>& files, skip_log& log);

}  // namespace vistra
