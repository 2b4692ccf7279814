// Damaged and unusual inputs, each run as a user runs the program: in a directory that already
// holds the output of a good run. A stop must say what is wrong in one line on standard error,
// exit with status 1 and leave every earlier output file as it was; an input that is only
// unusual lets the run go on (status 0). Never a crash, never a temporary file left behind.
#include <gtest/gtest.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "cli_support.hpp"

namespace fs = std::filesystem;
using clitest::run_options;
using clitest::run_result;
using clitest::run_vistra;
using clitest::temp_dir;

namespace {

// Two trajectories whose charges sum to 1: CH4+ and CH3+ share trajectory 1, C2H5O+ has the
// second one to itself.
const char* const good_res =
    " 0.6 1 1 0 2 6 1 1 4\n"
    " 0.4 1 2 0 2 6 1 1 3\n"
    " 1.0 2 1 0 3 6 2 1 5 8 1\n";

const char* const good_exp =
    "##TITLE=measured\n"
    "##MAXY=100\n"
    "##PEAK TABLE=(XY..XY)\n"
    "15,40 16,100\n"
    "45,80\n"
    "##END=\n";

const std::vector<std::string> outputs = {"mass.agr", "result.jdx", "accuratemass.jdx",
                                          "formula.txt", "result.msp", "result.svg",
                                          "result.json"};

std::string read_file(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

void write_file(const fs::path& p, const std::string& content) {
    std::ofstream f(p, std::ios::binary);
    f << content;
    ASSERT_TRUE(f.good()) << p;
}

std::string template_text() { return read_file(clitest::source_path("examples/mass_raw.agr")); }

std::string first_lines(const std::string& text, int n) {
    std::size_t at = 0;
    for (int i = 0; i < n && at != std::string::npos; ++i) {
        at = text.find('\n', at);
        if (at != std::string::npos) ++at;
    }
    return text.substr(0, at);
}

int count_lines(const std::string& text) {
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

std::vector<std::string> temp_leftovers(const fs::path& dir) {
    std::vector<std::string> found;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec))
        if (e.path().filename().string().find(".tmp.") != std::string::npos)
            found.push_back(e.path().filename().string());
    return found;
}

// The count N of the summary line " N fragments with M atoms max." (-1 when missing).
long long first_pass_count(const std::string& out) {
    std::smatch m;
    static const std::regex re(R"((-?\d+) fragments with +(-?\d+) atoms max\.)");
    return std::regex_search(out, m, re) ? std::stoll(m[1]) : -1;
}

// The count N of " N (charged) fragments done." (-1 when missing).
long long second_pass_count(const std::string& out) {
    std::smatch m;
    static const std::regex re(R"((-?\d+) \(charged\) fragments done\.)");
    return std::regex_search(out, m, re) ? std::stoll(m[1]) : -1;
}

bool under_wrapper() { return std::getenv("VISTRA_TEST_WRAPPER") != nullptr; }

// The user "nobody" when this test runs as root, with a copy of the program that nobody can
// run (the build tree may lie in a directory only root can enter).
struct other_user {
    std::pair<unsigned, unsigned> ids;
    std::string program;
};

std::optional<other_user> unprivileged_user(const temp_dir& dir) {
    if (::geteuid() != 0) return std::nullopt;
    const passwd* pw = ::getpwnam("nobody");
    if (!pw || pw->pw_uid == 0) return std::nullopt;
    const uid_t uid = pw->pw_uid;
    const gid_t gid = pw->pw_gid;
    const fs::path program = dir.root() / "vistra";
    std::error_code ec;
    fs::copy_file(VISTRA_EXE, program, fs::copy_options::overwrite_existing, ec);
    if (ec) return std::nullopt;
    fs::permissions(program, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec, ec);
    // Probe in a child: the program and the run directory must be reachable.
    pid_t pid = ::fork();
    if (pid == 0) {
        if (::setgroups(1, &gid) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) _exit(1);
        bool ok = ::access(program.c_str(), X_OK) == 0 &&
                  ::access(dir.path().c_str(), R_OK | X_OK) == 0 &&
                  ::access((dir.path() / "zurak.res").c_str(), R_OK) == 0;
        _exit(ok ? 0 : 1);
    }
    int st = 0;
    if (pid < 0 || ::waitpid(pid, &st, 0) != pid || !WIFEXITED(st) || WEXITSTATUS(st) != 0)
        return std::nullopt;
    return other_user{{static_cast<unsigned>(uid), static_cast<unsigned>(gid)}, program.string()};
}

// What a case changes after the good run: files in the directory, the arguments, the options.
struct setting {
    const temp_dir& dir;
    std::vector<std::string> args;
    run_options options;
    void put(const std::string& name, const std::string& content) const {
        dir.write(name, content);
    }
    void put_template(const std::string& content) const {
        write_file(dir.home() / ".mass_raw.agr", content);
    }
};

struct damage_case {
    std::string name;
    std::function<void(setting&)> damage;
    int status;              // 1: a stop; 0: the run goes on
    std::string message;     // on standard error; "" for none at all
    std::function<void(const setting&, const run_result&)> check = {};
};

std::ostream& operator<<(std::ostream& o, const damage_case& c) { return o << c.name; }

std::string binary_bytes() {
    std::string s = "\x7f" "ELF\x02\x01\x01";
    for (int i = 0; i < 600; ++i) s.push_back(static_cast<char>((i * 37 + 11) % 256));
    return s;
}

std::string exp_with_peaks(int n) {
    std::string s = "##MAXY=100\n##PEAK TABLE=(XY..XY)\n";
    for (int i = 0; i < n; ++i)
        s += std::to_string(10 + i % 9000) + "." + std::to_string(i % 10) + "," +
             std::to_string(1 + i % 97) + "\n";
    return s + "##END=\n";
}

// Points of the measured set in mass.agr: the lines between "@type bar" and the next "&".
int measured_points(const std::string& agr) {
    std::size_t at = agr.find(" @type bar\n");
    if (at == std::string::npos) return -1;
    at = agr.find('\n', at) + 1;
    int n = 0;
    for (std::size_t nl; (nl = agr.find('\n', at)) != std::string::npos; at = nl + 1, ++n)
        if (agr.compare(at, nl - at, " &") == 0) return n;
    return -1;
}

void expect_counts(const run_result& r, long long first, long long second) {
    EXPECT_EQ(first_pass_count(r.out), first) << r.out;
    EXPECT_EQ(second_pass_count(r.out), second) << r.out;
}

std::vector<damage_case> cases() {
    std::vector<damage_case> v;
    auto res = [](std::string content) {
        return [content](setting& s) { s.put("zurak.res", content); };
    };
    auto tmpl = [](std::string content) {
        return [content](setting& s) { s.put_template(content); };
    };
    auto exp = [](std::string content) {
        return [content](setting& s) { s.put("exp.dat", content); };
    };

    // --- result file ---
    v.push_back({"EmptyResultFile", res(""), 0,
                 "vistra: warning: no fragment used: zurak.res holds no record\n",
                 [](const setting&, const run_result& r) { expect_counts(r, 0, 0); }});
    v.push_back({"BinaryResultFile", res(binary_bytes()), 1,
                 "Fail in read: zurak.res record 1"});
    v.push_back({"LastRecordCutShort", res(std::string(good_res) + " 1.0 3 1 0 2 6 2 1"), 0,
                 "vistra: warning: zurak.res record 4 (line 4) is cut off by the end of the file "
                 "and left out\n",
                 [](const setting&, const run_result& r) { expect_counts(r, 3, 3); }});
    // The cut record takes the next line's charge as an atomic number.
    v.push_back({"RecordCutInTheMiddle",
                 res(" 0.6 1 1 0 2 6 1\n 0.4 1 2 0 2 6 1 1 3\n"), 1,
                 "Fail in read: zurak.res record 1"});
    v.push_back({"LettersInTrajectory", res(" 1.0 1x 1 0 1 6 1\n"), 1,
                 "Fail in read: zurak.res record 1"});
    v.push_back({"LettersInAtomCount", res(std::string(good_res) + " 1.0 3 1 0 1 6 four\n"), 1,
                 "Fail in read: zurak.res record 4"});
    v.push_back({"LettersInCidFile",
                 [](setting& s) {
                     fs::remove(s.dir.path() / "zurak.res");
                     s.put("zurak_cid.res", " 1.0 1 0 1 0 1 6 1\n 1.0 2 0 1 0 1 6 x1\n");
                 },
                 1, "Fail in read: zurak_cid.res record 2"});
    // A huge count of entries that are not there: the record ends with the file.
    v.push_back({"HugeEntryCount", res(" 1.0 1 1 0 2147483647 6 1 1 4\n 7 2 8 1\n"), 0,
                 "vistra: warning: zurak.res record 1 (line 1) is cut off by the end of the file "
                 "and left out\nvistra: warning: no fragment used: zurak.res holds no record\n",
                 [](const setting&, const run_result& r) { expect_counts(r, 0, 0); }});
    v.push_back({"EntryCountBeyondInt", res(" 1.0 1 1 0 2147483648 6 1\n"), 1,
                 "Fail in read: zurak.res record 1"});
    v.push_back({"NegativeAtomCount", res(" 1.0 1 1 0 2 6 1 1 -3\n"), 1,
                 "negative atom count -3"});
    for (int z : {0, 201, -1})
        v.push_back({"AtomicNumber" + std::string(z < 0 ? "Minus" : "") + std::to_string(std::abs(z)),
                     res(" 1.0 1 1 0 2 6 1 " + std::to_string(z) + " 2\n"), 1,
                     "atomic number outside 1..200 in zurak.res record 1 (line 1): " +
                         std::to_string(z)});
    v.push_back({"Xenon", res(" 1.0 1 1 0 2 54 1 9 2\n"), 1, "internal isotope error 2"});
    v.push_back({"TrajectoryZero", res(" 1.0 0 1 0 1 6 1\n"), 1,
                 "trajectory number 0 outside 1..50000: zurak.res record 1"});
    v.push_back({"Trajectory50001", res(std::string(good_res) + " 1.0 50001 1 0 1 6 1\n"), 1,
                 "trajectory number 50001 outside 1..50000: zurak.res record 4"});
    v.push_back({"Generation11", res(" 1.0 1 11 0 1 6 1\n"), 1,
                 "generation 11 outside 0..10: zurak.res record 1"});
    v.push_back({"GenerationMinus1", res(" 1.0 1 -1 0 1 6 1\n"), 1,
                 "generation -1 outside 0..10: zurak.res record 1"});
    // A file still being written ends in a record without its last values: both passes take
    // the complete records only.
    v.push_back({"FileStillBeingWritten",
                 [](setting& s) {
                     fs::remove(s.dir.path() / "zurak.res");
                     s.put("tmpzurak.res", std::string(good_res) + " 0.5 3 1 0 3 6 60 1 20 8");
                 },
                 0,
                 "vistra: warning: tmpzurak.res record 4 (line 4) is cut off by the end of the "
                 "file and left out\n",
                 [](const setting&, const run_result& r) { expect_counts(r, 3, 3); }});
    v.push_back({"NamedFileMissing", [](setting& s) { s.args = {"-f", "nope.res"}; }, 1,
                 "cannot read result file nope.res"});
    v.push_back({"NamedFileIsDirectory",
                 [](setting& s) {
                     fs::create_directory(s.dir.path() / "run.res");
                     s.args = {"-f", "run.res"};
                 },
                 1, "run.res: it is a directory"});

    // --- Grace template ---
    v.push_back({"Template409Lines", tmpl(first_lines(template_text(), 409)), 1,
                 "has only 409 lines"});
    v.push_back({"TemplateIsDirectory",
                 [](setting& s) {
                     fs::remove(s.dir.home() / ".mass_raw.agr");
                     fs::create_directory(s.dir.home() / ".mass_raw.agr");
                 },
                 1, ".mass_raw.agr: it is a directory"});
    v.push_back({"HomeUnset", [](setting& s) { s.options.unset_home = true; }, 0,
                 fs::exists("/.mass_raw.agr")
                     ? ""
                     : "vistra: note: mass.agr not written: no Grace template /.mass_raw.agr;",
                 [](const setting& s, const run_result& r) {
                     // The template is looked for as /.mass_raw.agr; where there is none, the
                     // plot file of the good run stays and the others are written again.
                     const bool root_template = fs::exists("/.mass_raw.agr");
                     EXPECT_EQ(r.out.find("Writing mass.agr") != std::string::npos,
                               root_template)
                         << r.out;
                     EXPECT_NE(r.out.find("xmgrace file body ~/.mass_raw.agr"),
                               std::string::npos);
                     EXPECT_TRUE(s.dir.exists("result.jdx"));
                 }});

    // --- measured spectrum ---
    v.push_back({"ExpWith20000Peaks", exp(exp_with_peaks(20000)), 0, "",
                 [](const setting& s, const run_result& r) {
                     EXPECT_NE(r.out.find("Reading exp.dat ..."), std::string::npos);
                     EXPECT_NE(r.out.find("Matching score:"), std::string::npos) << r.out;
                     // No peak is lost beyond the first 10000.
                     EXPECT_EQ(measured_points(s.dir.read("mass.agr")), 20000);
                 }});
    v.push_back({"ExpMaxyZero",
                 exp("##MAXY=0\n##PEAK TABLE=(XY..XY)\n15,40 16,100\n##END=\n"), 0,
                 "##MAXY= scale 0 ignored"});
    v.push_back({"ExpMaxyWithoutNumber",
                 exp("##MAXY=\n##PEAK TABLE=(XY..XY)\n15,40 16,100\n##END=\n"), 0, ""});
    v.push_back({"ExpWithoutAnyNumber",
                 exp("##TITLE=measured\n##MAXY=\n##PEAK TABLE=(XY..XY)\nno peaks\n##END=\n"), 0,
                 "", [](const setting&, const run_result& r) {
                     EXPECT_NE(r.out.find("Reading exp.dat ..."), std::string::npos);
                 }});
    v.push_back({"ExpWithNulBytes",
                 exp(std::string("##MAXY=1\0" "00\n##PEAK TABLE\n15\0,40 16,100\n\0\0\n##END\n",
                                 44)),
                 0, "", [](const setting& s, const run_result&) {
                     // A NUL ends a number like any other character that is not part of one.
                     EXPECT_EQ(measured_points(s.dir.read("mass.agr")), 2);
                 }});

    // --- command line and environment ---
    // Only arguments 1 to 9 are read: "-a" in the tenth place changes nothing.
    auto ignores_all_mode = [](const setting&, const run_result& r) {
        EXPECT_NE(r.out.find(" couting ions with charge from"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("counting all fragments"), std::string::npos) << r.out;
    };
    v.push_back({"TenArguments",
                 [](setting& s) {
                     s.args = std::vector<std::string>(9, "x");
                     s.args.push_back("-a");
                 },
                 0, "vistra: warning: only the first nine arguments are read: -a is ignored\n",
                 ignores_all_mode});
    v.push_back({"HundredArguments",
                 [](setting& s) {
                     s.args = std::vector<std::string>(9, "-p");
                     for (int i = 0; i < 91; ++i) s.args.push_back("-a");
                 },
                 0,
                 "vistra: warning: only the first nine arguments are read: -a and the 90 after it "
                 "are ignored\n",
                 ignores_all_mode});
    // An argument is cut to 80 characters: "-a" beyond them is not seen.
    v.push_back({"ArgumentOf10000Characters",
                 [](setting& s) { s.args = {std::string(100, 'x') + "-a" + std::string(9898, 'y')}; },
                 0, "vistra: warning: " + std::string(80, 'x') + " matches no option and is ignored\n",
                 ignores_all_mode});
    // A file name is used whole, however long.
    v.push_back({"FileNameOf10000Characters",
                 [](setting& s) { s.args = {"-f", std::string(10000, 'r')}; }, 1,
                 "cannot read result file rrrr"});
    // Numbers that no setting can hold: the run goes on with what the settings make of them.
    v.push_back({"HugeOptionValues",
                 [](setting& s) { s.args = {"-s", "9E999", "-m", "99999999999", "-w", "1E999"}; },
                 0, "vistra: warning: -m 99999999999 read as 2147483647\n"});
    // 0 times 10^999 is no number; the run goes on, and the user hears of it.
    v.push_back({"NotANumberThreshold", [](setting& s) { s.args = {"-t", "0E999"}; }, 0,
                 "vistra: warning: -t 0E999 read as NaN\n"});

    // A named pipe in place of an input file has no end the program can wait for (and cannot
    // be read twice): it must be refused, not waited on.
    auto fifo = [](std::string name, bool in_home) {
        return [name, in_home](setting& s) {
            const fs::path p = (in_home ? s.dir.home() : s.dir.path()) / name;
            fs::remove(p);
            ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0) << p;
            // A refusal takes no time; a wait is cut short (the limit grows 20-fold under a
            // checker).
            s.options.timeout_seconds = under_wrapper() ? 1 : 5;
        };
    };
    v.push_back({"ResultFileIsPipe", fifo("zurak.res", false), 1,
                 "cannot read result file zurak.res: not a regular file"});
    v.push_back({"NamedResultFileIsPipe",
                 [fifo](setting& s) {
                     fifo("run.res", false)(s);
                     s.args = {"-f", "run.res"};
                 },
                 1, "cannot read result file run.res: not a regular file"});
    v.push_back({"ExpIsPipe", fifo("exp.dat", false), 1, "exp.dat: not a regular file"});
    v.push_back({"TemplateIsPipe", fifo(".mass_raw.agr", true), 1,
                 ".mass_raw.agr: not a regular file"});

    // The last output file cannot be written, in a run on another spectrum: the run stops, and
    // none of the files of the good run may be replaced by half a set of new ones.
    v.push_back({"OutputNameIsDirectory",
                 [](setting& s) {
                     s.put("zurak.res", " 1.0 1 1 0 2 6 2 1 6\n");
                     fs::remove(s.dir.path() / "formula.txt");
                     fs::create_directory(s.dir.path() / "formula.txt");
                 },
                 1, "cannot create file formula.txt: it is a directory",
                 [](const setting& s, const run_result&) {
                     EXPECT_TRUE(fs::is_directory(s.dir.path() / "formula.txt"));
                 }});

    // The working directory cannot be written: the first output file cannot be created.
    v.push_back({"UnwritableDirectory",
                 [](setting& s) {
                     if (::geteuid() == 0) {
                         // Permission bits do not stop root: run as an unprivileged user.
                         const auto user = unprivileged_user(s.dir);
                         if (!user)
                             GTEST_SKIP() << "running as root and no unprivileged user can run "
                                             "the program here";
                         s.options.run_as = user->ids;
                         s.options.program = user->program;
                     } else {
                         fs::permissions(s.dir.path(), fs::perms::owner_read |
                                                           fs::perms::owner_exec);
                     }
                 },
                 1, "cannot create file mass.agr"});
    return v;
}

class Robustness : public ::testing::TestWithParam<damage_case> {};

TEST_P(Robustness, StopsCleanlyOrGoesOn) {
    const damage_case& c = GetParam();
    temp_dir dir;
    dir.write("zurak.res", good_res);
    dir.write("exp.dat", good_exp);
    write_file(dir.home() / ".mass_raw.agr", template_text());

    const run_result good = run_vistra(dir, {});
    ASSERT_EQ(good.status, 0) << good.err;
    ASSERT_EQ(good.err, "");
    for (const auto& name : outputs)
        ASSERT_TRUE(dir.exists(name)) << name << " not written by the good run";

    setting s{dir, {}, {}};
    c.damage(s);
    if (::testing::Test::IsSkipped() || ::testing::Test::HasFatalFailure()) return;
    // After the damage, which may put something else in place of an output file.
    std::map<std::string, std::string> before;
    for (const auto& name : outputs) before[name] = dir.read(name);
    const run_result r = run_vistra(dir, s.args, s.options);

    ASSERT_LT(r.status, 128) << "killed by signal " << r.status - 128
                             << (r.status == 128 + 9 ? " (still running at the time limit)" : "")
                             << "\n" << r.err;
    EXPECT_EQ(r.status, c.status) << "stdout:\n" << r.out << "stderr:\n" << r.err;
    if (c.message.empty()) {
        EXPECT_EQ(r.err, "");
    } else {
        EXPECT_NE(r.err.find(c.message), std::string::npos)
            << "expected \"" << c.message << "\" on standard error, got:\n" << r.err;
    }
    if (c.status == 1) {
        // One line, and nothing else on standard error.
        EXPECT_EQ(count_lines(r.err), 1) << r.err;
        EXPECT_EQ(r.err.back(), '\n');
        for (const auto& name : outputs)
            EXPECT_EQ(dir.read(name), before[name]) << name << " changed by a stopped run";
    } else {
        for (const auto& name : outputs) EXPECT_TRUE(dir.exists(name)) << name;
    }
    EXPECT_EQ(temp_leftovers(dir.path()), std::vector<std::string>{});
    EXPECT_EQ(temp_leftovers(dir.home()), std::vector<std::string>{});
    if (c.check) c.check(s, r);
}

INSTANTIATE_TEST_SUITE_P(Inputs, Robustness, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<damage_case>& i) {
                             return i.param.name;
                         });

// A simulation still running appends to its file while vistra reads it. The second pass must
// read exactly the records of the first: the counts agree, and no fragment of the grown part
// (larger than anything before it) meets a random table sized without it.
TEST(RobustnessGrowing, SecondPassReadsOnlyWhatTheFirstPassRead) {
    bool grew = false;
    // The writer is not synchronised with the passes; a few attempts make sure that at least
    // one run saw the file grow after its first pass.
    for (int attempt = 0; attempt < 3 && !grew; ++attempt) {
        temp_dir dir;
        std::string start;
        for (int i = 1; i <= 200; ++i) start += " 1.0 " + std::to_string(i) + " 1 0 1 6 1\n";
        dir.write("tmpzurak.res", start);

        std::atomic<bool> done{false};
        std::atomic<int> written{200};
        std::thread writer([&] {
            // Whole records, each in one write, about one per millisecond, until the program
            // ends (at most 5 seconds, longer under a checker).
            const auto limit = std::chrono::seconds(under_wrapper() ? 60 : 5);
            const auto t0 = std::chrono::steady_clock::now();
            std::ofstream f(dir.path() / "tmpzurak.res", std::ios::app | std::ios::binary);
            for (int i = 201;
                 !done && i <= 50000 && std::chrono::steady_clock::now() - t0 < limit; ++i) {
                f << " 1.0 " << i << " 1 0 2 6 40 1 60\n" << std::flush;
                written = i;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        const run_result r = run_vistra(dir, {});
        done = true;
        writer.join();

        ASSERT_LT(r.status, 128) << r.err;
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(clitest::without_notes(r.err), "");
        const long long first = first_pass_count(r.out);
        ASSERT_GE(first, 200) << r.out;
        ASSERT_EQ(second_pass_count(r.out), first) << r.out;
        EXPECT_EQ(temp_leftovers(dir.path()), std::vector<std::string>{});
        grew = written > first;
    }
    EXPECT_TRUE(grew) << "the file never grew after a first pass";
}

// A record that claims two billion element entries and holds a few: the reader must take
// memory for what it reads, not for what the record claims.
TEST(RobustnessMemory, HugeEntryCountDoesNotAllocateAhead) {
    std::string pairs;
    for (int i = 0; i < 1000; ++i) pairs += " 6 1 1 2";
    struct variant {
        std::string tail;
        int status;
        std::string message;
    };
    for (const variant& w : {variant{"\n", 0, "vistra: warning: zurak.res record 2 (line 2) is cut off"},
                             variant{" 1 x\n", 1, "Fail in read: zurak.res record 2"}}) {
        SCOPED_TRACE(w.status == 0 ? "entries end with the file" : "bad value among them");
        temp_dir dir;
        dir.write("zurak.res", " 1.0 1 1 0 2 6 2 1 6\n 1.0 2 1 0 2000000000" + pairs + w.tail);
        run_options opt;
#if defined(__SANITIZE_ADDRESS__)
        // The address checker reserves a vast address space of its own: cap single allocations
        // instead (a larger one ends the program with a report).
        std::string asan = std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "";
        opt.env["ASAN_OPTIONS"] = asan + (asan.empty() ? "" : ":") + "max_allocation_size_mb=256";
#else
        // The run itself needs a few tens of megabytes (random table of 8 atoms included).
        if (!under_wrapper()) opt.address_space_limit = 512ull << 20;
#endif
        const run_result r = run_vistra(dir, {}, opt);
        ASSERT_LT(r.status, 128) << r.err;
        EXPECT_EQ(r.status, w.status) << r.err;
        EXPECT_EQ(r.err.find("out of memory"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(w.message), std::string::npos) << r.err;
        if (w.status == 0) expect_counts(r, 1, 1);
    }
}

// A short record can still claim a fragment whose random table (400 000 bytes per atom) does
// not fit: the run must end with a message, not be killed for want of memory.
TEST(RobustnessMemory, OversizedRandomTableEndsWithMessage) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address checker ends the program itself when an allocation fails";
#endif
    if (under_wrapper()) GTEST_SKIP() << "needs an address-space limit, which a checker cannot take";
    temp_dir dir;
    dir.write("zurak.res", " 1.0 1 1 0 1 6 5000\n");   // 2 GB of random numbers
    run_options opt;
    opt.address_space_limit = 512ull << 20;
    const run_result r = run_vistra(dir, {}, opt);
    ASSERT_LT(r.status, 128) << r.err;
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("random table for 5000 atoms does not fit in memory"), std::string::npos)
        << r.err;
    EXPECT_EQ(count_lines(r.err), 1) << r.err;
    EXPECT_EQ(temp_leftovers(dir.path()), std::vector<std::string>{});
}

}  // namespace
