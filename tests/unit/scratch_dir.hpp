#pragma once
// What the unit tests of the file writers share: a temporary working directory of their own for
// each test, and the bytes of a written file.
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

namespace scratch {

// The whole file, "" when it cannot be read.
inline std::string slurp(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

// A text right-justified in 16 columns, as dictionary keys and values are stored.
inline std::string right16(const std::string& s) {
    return s.size() >= 16 ? s : std::string(16 - s.size(), ' ') + s;
}

// The i-th of a ladder of exact-mass keys with 4 decimals, 100 to a unit of mass from 100 up:
// 100.0000, 100.0100, ..., 100.9900, 101.0000, ...
inline std::string ladder_mass(int i) {
    return std::to_string(100 + i / 100) + "." + std::to_string(10000 + (i % 100) * 100).substr(1);
}

// A fresh directory under the system temp dir, made the working directory while it lives; the
// old working directory comes back and the directory goes, with its contents, at the end.
class dir {
public:
    explicit dir(const std::string& tag) {
        std::random_device rd;
        root_ = std::filesystem::temp_directory_path() / (tag + "-" + std::to_string(rd()));
        std::filesystem::create_directories(root_);
        old_cwd_ = std::filesystem::current_path();
        std::filesystem::current_path(root_);
    }
    ~dir() {
        std::error_code ec;
        std::filesystem::current_path(old_cwd_, ec);
        std::filesystem::remove_all(root_, ec);
    }
    dir(const dir&) = delete;
    dir& operator=(const dir&) = delete;
    const std::filesystem::path& path() const { return root_; }

private:
    std::filesystem::path root_, old_cwd_;
};

}  // namespace scratch
