#pragma once
// An output file written beside its final name and renamed over it only when complete. A file
// that is destroyed without commit() is removed, so a stopped run leaves the older file intact
// and no partial file behind.
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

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
private:
    std::string name_;
    std::string temp_;
    std::FILE* file_ = nullptr;
    bool failed_ = false;
    int error_ = 0;   // errno of the first failed write
};

// The files of a run written so far. They are renamed over their older versions together, in the
// order added, when the run closes them, so a run that stops before then leaves every older file
// as it was.
class pending_outputs {
public:
    void add(std::unique_ptr<output_file> file) { files_.push_back(std::move(file)); }
    void commit_all();
private:
    std::vector<std::unique_ptr<output_file>> files_;
};

}  // namespace vistra
