#pragma once
// An output file written beside its final name and renamed over it only when complete. A file
// that is destroyed without commit() is removed, so a stopped run leaves the older file intact
// and no partial file behind.
#include <cstdio>
#include <string>
#include <string_view>

namespace vistra {

class output_file {
public:
    // Creates the temporary file; throws stop("cannot create file NAME...") when it cannot.
    explicit output_file(std::string name);
    ~output_file();
    output_file(const output_file&) = delete;
    output_file& operator=(const output_file&) = delete;

    void write(std::string_view text);   // raw bytes
    void line(std::string_view text);    // text followed by a newline
    // Flushes, closes and renames over the final name; throws stop on any write error.
    void commit();
    const std::string& name() const { return name_; }
private:
    std::string name_;
    std::string temp_;
    std::FILE* file_ = nullptr;
    bool failed_ = false;
    int error_ = 0;   // errno of the first failed write
};

}  // namespace vistra
