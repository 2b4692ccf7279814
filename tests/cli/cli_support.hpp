#pragma once
// Runs the real vistra as a user would: in a fresh temporary directory, with its inputs written
// by the test, capturing standard output, standard error and the exit status.
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace clitest {

struct run_result {
    int status = -1;        // exit status; 128+signal when killed by a signal
    std::string out, err;
};

class temp_dir {
public:
    // A new directory under the system temp dir holding the working directory work/, an empty
    // home/ and the captured output of the runs (outside work/, so it never shows there).
    temp_dir();
    ~temp_dir();            // removed with everything in it
    temp_dir(const temp_dir&) = delete;
    temp_dir& operator=(const temp_dir&) = delete;

    std::filesystem::path path() const { return root_ / "work"; }
    std::filesystem::path home() const { return root_ / "home"; }
    const std::filesystem::path& root() const { return root_; }
    void write(const std::string& name, const std::string& content) const;   // relative to path()
    std::string read(const std::string& name) const;                          // "" when absent
    bool exists(const std::string& name) const;
private:
    std::filesystem::path root_;
};

struct run_options {
    // HOME for the run: the temp dir's home/ by default; std::nullopt in unset_home unsets it.
    std::optional<std::string> home;
    bool unset_home = false;
    std::map<std::string, std::string> env;   // further variables
    double timeout_seconds = 120;             // killed (status 128+9) after this
    // Address-space limit of the program in bytes (RLIMIT_AS), 0 for none. It applies to the
    // wrapper too, so tests leave it 0 under VISTRA_TEST_WRAPPER.
    unsigned long long address_space_limit = 0;
    // Run the program as this user and group instead of the test's own (needs root).
    std::optional<std::pair<unsigned, unsigned>> run_as;
    // The program to run instead of VISTRA_EXE (a copy another user can reach, say).
    std::optional<std::string> program;
    // Called in the test once the program has been started, with its pid, before the wait for
    // its end: it may pause or signal the program but must not reap it.
    std::function<void(int pid)> meanwhile;
    // Standard input from this file instead of /dev/null.
    std::optional<std::string> stdin_file;
};

// Runs VISTRA_EXE with args in dir (under $VISTRA_TEST_WRAPPER when that is set).
run_result run_vistra(const temp_dir& dir, const std::vector<std::string>& args,
                      const run_options& options = {});

// The lines of a text, without their newlines.
std::vector<std::string> lines_of(const std::string& text);
// Standard error without its "vistra: note: " lines, which a run without exp.dat or without a
// Grace template always ends with.
std::string without_notes(const std::string& err);

// Path of a file in the source tree (examples, fixtures).
std::filesystem::path source_path(const std::string& relative);
// The bytes of examples/NAME.
std::string example_file(const std::string& name);

}  // namespace clitest
