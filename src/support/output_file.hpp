#pragma once
// An output file written beside its final name and renamed over it only when complete. A file
// that is destroyed without commit() is removed, so a stopped run leaves the older file intact
// and no partial file behind. The temporary name is entered in the interrupt table while the file
// exists, so that a run ended by a signal removes it too (support/interrupt.hpp).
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
    // Flushes and lets the system start writing the data out, so that the sync of commit() has
    // less to wait for; a failed flush is kept for commit() to report.
    void start_writeback();
    // Flushes, syncs the data to disk, closes and renames over the final name; throws stop on any
    // write error. The rename itself is durable once the directory is synced (commit_all).
    void commit();
    const std::string& name() const { return name_; }
private:
    std::string name_;
    std::string temp_;
    int slot_ = -1;   // in the interrupt table
    std::FILE* file_ = nullptr;
    bool failed_ = false;
    int error_ = 0;   // errno of the first failed write
};

// The files of a run written so far. They are renamed over their older versions together, in the
// order added, when the run closes them, so a run that stops before then leaves every older file
// as it was.
class pending_outputs {
public:
    // A complete file; its data starts going out to disk meanwhile.
    void add(std::unique_ptr<output_file> file) {
        file->start_writeback();
        files_.push_back(std::move(file));
    }
    // Commits every file, then syncs each directory that holds one, so that after a crash the
    // names point to the new files rather than to nothing. A directory that cannot be opened
    // for reading is left unsynced; a failed sync stops.
    void commit_all();
private:
    std::vector<std::unique_ptr<output_file>> files_;
};

}  // namespace vistra
