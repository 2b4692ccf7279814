// Runs on a large generated result file, ended by SIGINT, SIGTERM or SIGHUP at chosen moments:
// from the start through the writing and the renames of the outputs. The test pauses the
// program (SIGSTOP) to look at its directory, sends the signal when the moment has come and lets
// it go on. Each time no temporary file may be left, each output must hold either its older
// bytes or the complete new file of an uninterrupted run (the new one where it had already been
// renamed), and the program must die of the signal, as a shell shows it (128 + signal).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli_support.hpp"
#include "generator.hpp"

namespace fs = std::filesystem;
using clitest::run_result;
using clitest::run_vistra;
using clitest::temp_dir;
using clock_type = std::chrono::steady_clock;

namespace {

bool under_wrapper() { return std::getenv("VISTRA_TEST_WRAPPER") != nullptr; }

// The program's state letter from /proc (R, S, T, Z, ...); 0 when it is gone.
char proc_state(int pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::size_t close = s.rfind(')');
    return close == std::string::npos || close + 2 >= s.size() ? 0 : s[close + 2];
}

bool ended(char state) { return state == 0 || state == 'Z' || state == 'X'; }

// Stops the program and waits until it is stopped; false when it has ended instead.
bool pause_program(int pid) {
    ::kill(pid, SIGSTOP);
    for (auto until = clock_type::now() + std::chrono::seconds(30); clock_type::now() < until;) {
        char st = proc_state(pid);
        if (st == 'T') return true;
        if (ended(st)) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
    return false;
}

// The run's inputs, generated once: about 1650 records of a 101-atom parent, with a measured
// spectrum, so that every writer has work to do (formula.txt alone is some 250 kB). Under
// valgrind a smaller molecule, which is slow enough there.
struct inputs {
    std::string res, exp, agr;
};

const inputs& the_inputs() {
    static const inputs in = [] {
        vistra::gen::gen_options opt;
        opt.trajectories = under_wrapper() ? 200 : 400;
        opt.records_per_trj = 4;
        opt.parent = under_wrapper() ? "C12H15N2O2Cl" : "C40H46N6O5S2ClBr";
        opt.seed = 11;
        std::ostringstream res, exp;
        vistra::gen::generate(opt, res, &exp);
        std::ifstream t(clitest::source_path("examples/mass_raw.agr"), std::ios::binary);
        std::string agr((std::istreambuf_iterator<char>(t)), std::istreambuf_iterator<char>());
        return inputs{res.str(), exp.str(), agr};
    }();
    return in;
}

void lay_out(const temp_dir& dir) {
    const inputs& in = the_inputs();
    dir.write("zurak.res", in.res);
    dir.write("exp.dat", in.exp);
    std::ofstream(dir.home() / ".mass_raw.agr", std::ios::binary) << in.agr;
}

// What an uninterrupted run writes, and how long it takes.
struct reference {
    std::map<std::string, std::string> outputs;   // name -> bytes
    std::string out;
    double seconds = 0;
};

const reference& the_reference() {
    static const reference ref = [] {
        reference r;
        temp_dir dir;
        lay_out(dir);
        auto t0 = clock_type::now();
        run_result res = run_vistra(dir, {});
        r.seconds = std::chrono::duration<double>(clock_type::now() - t0).count();
        EXPECT_EQ(res.status, 0) << res.err;
        r.out = res.out;
        for (const auto& e : fs::directory_iterator(dir.path())) {
            std::string name = e.path().filename().string();
            if (name != "zurak.res" && name != "exp.dat") r.outputs[name] = dir.read(name);
        }
        return r;
    }();
    return ref;
}

// The directory as the paused program left it.
struct snapshot {
    std::set<std::string> temps;      // NAME.tmp.PID files
    std::set<std::string> replaced;   // outputs renamed over their older file (or new) already
    double seconds = 0;               // since the start
};

ino_t inode_of(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

snapshot look(const temp_dir& dir, const std::map<std::string, ino_t>& older) {
    snapshot s;
    for (const auto& e : fs::directory_iterator(dir.path())) {
        std::string name = e.path().filename().string();
        if (name.find(".tmp.") != std::string::npos) s.temps.insert(name);
    }
    for (const auto& [name, bytes] : the_reference().outputs) {
        ino_t now = inode_of(dir.path() / name);
        auto it = older.find(name);
        if (now != 0 && (it == older.end() || it->second != now)) s.replaced.insert(name);
    }
    return s;
}

struct moment {
    const char* name;
    bool (*come)(const snapshot& s, std::size_t outputs, double ref_seconds);
};

const moment moments[] = {
    // Possibly before the handlers are installed: the default action, with nothing to remove.
    {"AtOnce", [](const snapshot&, std::size_t, double) { return true; }},
    {"WhileReading",
     [](const snapshot& s, std::size_t, double ref) {
         return s.seconds > 0.3 * ref && s.temps.empty() && s.replaced.empty();
     }},
    {"FirstOutputOpen",
     [](const snapshot& s, std::size_t, double) {
         return !s.temps.empty() && s.replaced.empty();
     }},
    {"EveryOutputOpen",
     [](const snapshot& s, std::size_t n, double) {
         return s.temps.size() == n && s.replaced.empty();
     }},
    {"Renaming",
     [](const snapshot& s, std::size_t, double) {
         return !s.temps.empty() && !s.replaced.empty();
     }},
    {"AfterTheRenames",
     [](const snapshot& s, std::size_t n, double) {
         return s.temps.empty() && s.replaced.size() == n;
     }},
};

void PrintTo(const moment& m, std::ostream* os) { *os << m.name; }

struct outcome {
    bool signalled = false;
    snapshot at_signal;
};

// Steps the program in short slices until the moment has come, then signals it.
outcome drive(int pid, const temp_dir& dir, const std::map<std::string, ino_t>& older,
              const moment& m, int sig) {
    outcome oc;
    const reference& ref = the_reference();
    // Wait for the exec, so that the signal reaches vistra and not the harness's child.
    const fs::path self = fs::read_symlink("/proc/self/exe");
    const fs::path exe = "/proc/" + std::to_string(pid) + "/exe";
    for (std::error_code ec; !ended(proc_state(pid)) && fs::read_symlink(exe, ec) == self;)
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    const auto start = clock_type::now();
    const double limit = 60 * (under_wrapper() ? 20 : 1);
    while (std::chrono::duration<double>(clock_type::now() - start).count() < limit) {
        if (!pause_program(pid)) return oc;
        snapshot s = look(dir, older);
        s.seconds = std::chrono::duration<double>(clock_type::now() - start).count();
        if (m.come(s, ref.outputs.size(), ref.seconds)) {
            ::kill(pid, sig);
            ::kill(pid, SIGCONT);
            oc.signalled = true;
            oc.at_signal = s;
            return oc;
        }
        const bool writing = !s.temps.empty() || !s.replaced.empty();
        ::kill(pid, SIGCONT);
        // Fine slices once the writing has begun: the renames take a few milliseconds.
        std::this_thread::sleep_for(writing ? std::chrono::microseconds(30)
                                            : std::chrono::milliseconds(3));
    }
    return oc;
}

struct signal_case {
    int sig;
    bool older_files;
};

class Interrupted : public ::testing::TestWithParam<moment> {};

TEST_P(Interrupted, LeavesNoTempAndEveryOutputWhole) {
    const moment& m = GetParam();
    const reference& ref = the_reference();
    ASSERT_FALSE(ref.outputs.empty());
    ASSERT_TRUE(ref.outputs.count("formula.txt") && ref.outputs.count("mass.agr"));

    std::vector<signal_case> cases = {
        {SIGINT, true}, {SIGTERM, true}, {SIGHUP, true}, {SIGTERM, false}};
    // Under valgrind one signal per moment, in turn, keeps the run time bearable.
    if (under_wrapper()) {
        std::size_t i = 0;
        while (i < std::size(moments) && std::string(moments[i].name) != m.name) ++i;
        cases = {cases[i % 3]};
    }

    for (const auto& c : cases) {
        const std::string what = std::string(m.name) + " " + strsignal(c.sig) +
                                 (c.older_files ? " over older files" : " in a fresh directory");
        bool caught = false;
        // A moment of a few milliseconds may slip by; the run then completes and is tried again.
        for (int attempt = 0; attempt < 5 && !caught; ++attempt) {
            temp_dir dir;
            lay_out(dir);
            std::map<std::string, ino_t> older;
            for (const auto& [name, bytes] : ref.outputs) {
                if (!c.older_files) continue;
                dir.write(name, "older " + name + " of an earlier run\n");
                older[name] = inode_of(dir.path() / name);
            }
            outcome oc;
            clitest::run_options opt;
            opt.meanwhile = [&](int pid) { oc = drive(pid, dir, older, m, c.sig); };
            run_result r = run_vistra(dir, {}, opt);
            caught = oc.signalled;

            std::vector<std::string> temps;
            for (const auto& e : fs::directory_iterator(dir.path()))
                if (e.path().filename().string().find(".tmp.") != std::string::npos)
                    temps.push_back(e.path().filename().string());
            EXPECT_EQ(temps, std::vector<std::string>{}) << what;
            EXPECT_EQ(dir.read("zurak.res"), the_inputs().res) << what;
            EXPECT_EQ(r.err, "") << what;
            // Standard output is cut wherever the signal came, never altered.
            EXPECT_EQ(ref.out.compare(0, r.out.size(), r.out), 0) << what;

            for (const auto& [name, bytes] : ref.outputs) {
                const bool present = dir.exists(name);
                const std::string now = dir.read(name);
                const bool is_new = present && now == bytes;
                const bool is_old = c.older_files ? now == "older " + name + " of an earlier run\n"
                                                  : !present;
                if (!caught || oc.at_signal.replaced.count(name))
                    EXPECT_TRUE(is_new) << what << ": " << name << " is not the new file";
                else
                    EXPECT_TRUE(is_old || is_new)
                        << what << ": " << name << " is neither the older nor the new file ("
                        << now.size() << " bytes)";
            }
            if (caught) {
                EXPECT_EQ(r.status, 128 + c.sig) << what;
            } else {
                EXPECT_EQ(r.status, 0) << what;
            }
        }
        EXPECT_TRUE(caught) << what << ": the moment never came in five runs";
    }
}

INSTANTIATE_TEST_SUITE_P(Moments, Interrupted, ::testing::ValuesIn(moments),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
