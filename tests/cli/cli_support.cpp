/*
 * Starts the program in a child process inside a throw-away directory and returns its exit status
 * and both output streams as strings. The child sets up its directory, streams, environment,
 * limits and identity in that order before exec, while the parent polls for its end and kills it
 * past the time limit. The capture files have fixed names in the root of the temp_dir, so runs in
 * one temp_dir must follow one another.
 */
#include "cli_support.hpp"

#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace fs = std::filesystem;

namespace clitest {

temp_dir::temp_dir() {
    std::random_device rd;
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path p = fs::temp_directory_path() /
                     ("vistra-cli-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
        // With an error code, a name already taken or a failed creation gives false instead of an
        // exception, and the next attempt draws a new number.
        std::error_code ec;
        if (fs::create_directory(p, ec)) {
            root_ = p;
            fs::create_directory(root_ / "home");
            fs::create_directory(root_ / "work");
            return;
        }
    }
    throw std::runtime_error("cannot create a temporary directory");
}

temp_dir::~temp_dir() {
    std::error_code ec;
    // make everything removable again (tests may drop write permission)
    for (auto it = fs::recursive_directory_iterator(root_, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // The rights are added before increment descends, so a directory that a test had closed
        // can still be entered and emptied.
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(root_, ec);
}

void temp_dir::write(const std::string& name, const std::string& content) const {
    fs::path p = path() / name;
    if (p.has_parent_path()) fs::create_directories(p.parent_path());
    std::ofstream f(p, std::ios::binary);
    f << content;
    if (!f) throw std::runtime_error("cannot write " + p.string());
}

std::string temp_dir::read(const std::string& name) const {
    std::ifstream f(path() / name, std::ios::binary);
    if (!f) return {};
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

bool temp_dir::exists(const std::string& name) const { return fs::exists(path() / name); }

static std::string slurp(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

run_result run_vistra(const temp_dir& dir, const std::vector<std::string>& args,
                      const run_options& options) {
    fs::path outp = dir.root() / "stdout.capture";
    fs::path errp = dir.root() / "stderr.capture";
    pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        // Comes before the opens, so a relative stdin_file is looked up in work/. A setup step
        // that is checked and fails ends the child with 126 through _exit, which leaves the exit
        // handlers and unwritten stream buffers copied from the test process alone.
        if (::chdir(dir.path().c_str()) != 0) _exit(126);
        int in = ::open(options.stdin_file ? options.stdin_file->c_str() : "/dev/null", O_RDONLY);
        int o = ::open(outp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int e = ::open(errp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || o < 0 || e < 0) _exit(126);
        ::dup2(in, 0);
        ::dup2(o, 1);
        ::dup2(e, 2);
        if (options.unset_home) {
            ::unsetenv("HOME");
        } else {
            std::string home = options.home ? *options.home : dir.home().string();
            ::setenv("HOME", home.c_str(), 1);
        }
        // Applied after HOME, so a HOME given in env wins over the one set above.
        for (const auto& [k, v] : options.env) ::setenv(k.c_str(), v.c_str(), 1);
        if (options.address_space_limit > 0) {
            struct rlimit lim {};
            lim.rlim_cur = lim.rlim_max = options.address_space_limit;
            if (::setrlimit(RLIMIT_AS, &lim) != 0) _exit(126);
        }
        // The groups change before the user, since a process that has given up root may no longer
        // change them. The capture files are already open, so the new user needs no right to
        // create them.
        if (options.run_as) {
            const gid_t gid = options.run_as->second;
            if (::setgroups(1, &gid) != 0 || ::setgid(gid) != 0 ||
                ::setuid(options.run_as->first) != 0)
                _exit(126);
        }
        std::vector<std::string> storage;
        // VISTRA_TEST_WRAPPER (e.g. "valgrind -q --error-exitcode=99") runs the program under a
        // checker; its words go before the program.
        if (const char* w = std::getenv("VISTRA_TEST_WRAPPER")) {
            std::istringstream words(w);
            for (std::string word; words >> word;) storage.push_back(word);
        }
        storage.push_back(options.program ? *options.program : std::string(VISTRA_EXE));
        for (const auto& a : args) storage.push_back(a);
        // Holds pointers into the strings of storage, which must not grow or change from here on.
        std::vector<char*> argv;
        for (auto& s : storage) argv.push_back(s.data());
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        // Reached only when exec fails; the caller then sees status 127.
        _exit(127);
    }
    // Runs before the clock starts, so time spent here does not count towards the limit.
    if (options.meanwhile) options.meanwhile(pid);
    int wstatus = 0;
    double limit = options.timeout_seconds;
    if (std::getenv("VISTRA_TEST_WRAPPER")) limit *= 20;   // checkers run programs far slower
    auto start = std::chrono::steady_clock::now();
    while (true) {
        pid_t r = ::waitpid(pid, &wstatus, WNOHANG);
        if (r == pid) break;
        // The blocking wait after the kill reaps the child. Unless it ended by itself just before,
        // wstatus then holds signal 9 and the status becomes 128 + 9 = 137.
        if (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() >
            limit) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &wstatus, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    run_result res;
    if (WIFEXITED(wstatus)) res.status = WEXITSTATUS(wstatus);
    else if (WIFSIGNALED(wstatus)) res.status = 128 + WTERMSIG(wstatus);
    res.out = slurp(outp);
    res.err = slurp(errp);
    std::error_code ec;
    fs::remove(outp, ec);
    fs::remove(errp, ec);
    return res;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> v;
    std::istringstream in(text);
    // "a\n\nb\n" gives "a", "" and "b": empty lines count, but the final newline adds none.
    for (std::string l; std::getline(in, l);) v.push_back(l);
    return v;
}

std::string without_notes(const std::string& err) {
    std::string kept;
    for (const std::string& l : lines_of(err))
        if (l.rfind("vistra: note: ", 0) != 0) kept += l + "\n";
    return kept;
}

fs::path source_path(const std::string& relative) { return fs::path(VISTRA_SOURCE_DIR) / relative; }

std::string example_file(const std::string& name) {
    std::ifstream f(source_path("examples/" + name), std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

}  // namespace clitest
