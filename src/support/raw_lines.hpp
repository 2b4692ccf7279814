#pragma once
// Lines of a text file read as raw bytes: any byte (NUL, CR) is part of a line, only '\n' ends
// it. A read error stops the run, naming the file; the end of the file does not.
#include <cstddef>
#include <cstdio>
#include <string>

namespace vistra {

class raw_lines {
public:
    raw_lines(std::FILE* f, const std::string& name) : f_(f), name_(name) {}

    // The next line's first `keep` bytes, without its '\n'; false at the end of the file.
    // longer tells whether the line held more than that.
    bool next(std::string& line, std::size_t keep, bool& longer);

private:
    bool fill();

    std::FILE* f_;
    const std::string& name_;
    char buf_[65536];
    std::size_t pos_ = 0, len_ = 0;
};

}  // namespace vistra
