#pragma once
// Shared pieces of the fuzz targets: a private scratch directory, whole-file writes and a sink
// for console output.
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <streambuf>
#include <string>

namespace fuzz {

// A directory of this process under the system temp dir, created on first use and removed at
// exit.
const std::string& scratch_dir();

// Replaces the file with exactly these bytes; aborts when that is impossible (a broken fuzz
// setup must not look like a clean run).
void write_file(const std::string& path, const std::uint8_t* data, std::size_t size);

// The whole file, "" when it cannot be read.
std::string read_file(const std::string& path);

// Names in dir that contain ".tmp." (leftover temporary output files).
int count_temp_files(const std::string& dir);

// Output stream that drops everything.
class null_stream : public std::ostream {
public:
    null_stream() : std::ostream(&buf_) {}
private:
    struct drop : std::streambuf {
        int overflow(int c) override { return c == traits_type::eof() ? 0 : c; }
        std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
    } buf_;
};

// Aborts with a message: a broken invariant is a finding, like a sanitizer report.
[[noreturn]] void fail(const char* what);

}  // namespace fuzz
