/*
 * Gives each fuzz process one temporary directory and plain whole-file helpers, with setup errors
 * and broken invariants both ending in fail. The directory's path is kept in scratch: scratch_dir
 * sets it on the first call, and remove_scratch deletes the tree at normal exit.
 */
#include "fuzz_support.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace fuzz {

namespace {
std::string scratch;
void remove_scratch() {
    std::error_code ec;
    if (!scratch.empty()) fs::remove_all(scratch, ec);
}
}  // namespace

const std::string& scratch_dir() {
    if (scratch.empty()) {
        std::string pattern = (fs::temp_directory_path() / "vistra-fuzz-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) fail("cannot create the scratch directory");
        // mkdtemp has replaced the X's in place, so pattern now holds the real name.
        scratch = pattern;
        std::atexit(remove_scratch);
    }
    return scratch;
}

void write_file(const std::string& path, const std::uint8_t* data, std::size_t size) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) fail("cannot create a fuzz input file");
    if (size > 0 && std::fwrite(data, 1, size, f) != size) fail("cannot write a fuzz input file");
    // Buffered bytes may be written only here, so a full disk can first show in fclose.
    if (std::fclose(f) != 0) fail("cannot close a fuzz input file");
}

std::string read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

int count_temp_files(const std::string& dir) {
    int n = 0;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec))
        if (e.path().filename().string().find(".tmp.") != std::string::npos) ++n;
    return n;
}

void fail(const char* what) {
    std::fprintf(stderr, "fuzz invariant broken: %s\n", what);
    std::abort();
}

}  // namespace fuzz
