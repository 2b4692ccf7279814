// The program as a user runs it: options, choice of the result file, banner and settings echo,
// the first-pass summary, and the stops on missing or broken input.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cli_support.hpp"

using clitest::run_result;
using clitest::run_vistra;
using clitest::temp_dir;

namespace {

const std::string all_line = " counting all fragments with unity charge (frag. overview)";

std::string threshold_line(const std::string& field) {
    return " couting ions with charge from " + field + " to  1.0";
}

// Everything the program prints before the first-pass summary.
std::string banner(const std::string& fname, const std::vector<std::string>& echo) {
    std::string s =
        "\n"
        " *******************************\n"
        " * Zurak output reader VISTRA *\n"
        " *     v. 5.2 Aug 2021        *\n"
        " *******************************\n"
        "\n"
        " xmgrace file body ~/.mass_raw.agr\n"
        " Reading ... " + fname + "\n"
        "\n" + echo.at(0) + "\n"
        "  \n";
    for (std::size_t i = 1; i < echo.size(); ++i) s += echo[i] + "\n";
    return s + "  \n";
}

std::string summary(int nfrag, long long maxatoms) {
    return "  " + std::to_string(nfrag) + " fragments with  " + std::to_string(maxatoms) +
           " atoms max.\n";
}

bool starts_with(const std::string& s, const std::string& prefix) {
    return s.compare(0, prefix.size(), prefix) == 0;
}

// Four fragments that tell the thresholds and the generation filter apart by the size of the
// largest one measured: 40 atoms only below the default threshold, 20 atoms in generation 2.
const std::string fixture =
    "0.0005 1 1 0 1 6 40\n"
    "0.3 1 2 0 1 6 20\n"
    "0.6 2 1 0 1 6 10\n"
    "0.0995 2 1 0 1 1 1\n";

struct option_case {
    std::vector<std::string> args;
    std::vector<std::string> echo;   // threshold line, then the optional lines
    std::string summary;             // empty: not checked
};

TEST(DriverCli, OptionTable) {
    const std::string x = "x";
    const std::vector<option_case> cases = {
        {{}, {threshold_line(" 0.0")}, summary(4, 20)},
        // substring matches
        {{"x-ab"}, {all_line}, summary(4, 40)},
        {{"zz-t", "0.5"}, {threshold_line(" 0.5")}, summary(4, 10)},
        // later wins: a later argument, and within one argument the later option of the table
        {{"-a", "-t", "0.5"}, {threshold_line(" 0.5")}, summary(4, 10)},
        {{"-t", "0.5", "-a"}, {all_line}, summary(4, 40)},
        {{"-t-a", "0.5"}, {threshold_line(" 0.5")}, summary(4, 10)},
        {{"-t", "0.5", "-t", "0.26"}, {threshold_line(" 0.3")}, summary(4, 20)},
        // threshold values: lower-case e is no exponent; negative means every fragment counts
        {{"-t", "1e-3"}, {threshold_line(" 1.0")}, summary(4, 0)},
        {{"-t", "-0.2"}, {all_line}, summary(4, 40)},
        {{"-t", "abc"}, {threshold_line(" 0.0")}, summary(4, 40)},
        {{"-t", "9.96"}, {threshold_line("10.0")}, ""},
        {{"-t", "99.96"}, {threshold_line("****")}, ""},
        {{"-t", "123"}, {threshold_line("****")}, summary(4, 0)},
        // broadening line whenever the width is above 0, in percent
        {{"-w", "0.0000005"}, {threshold_line(" 0.0"), " broadening the charges by an SD, wdth : 0.0"}, ""},
        {{"-w", "0.25"}, {threshold_line(" 0.0"), " broadening the charges by an SD, wdth :25.0"}, ""},
        {{"-w", "-0.25"}, {threshold_line(" 0.0")}, ""},
        // "-tw" holds "-t" but not "-w"
        {{"-tw", "0.5"}, {threshold_line(" 0.5")}, summary(4, 10)},
        // generation: printed when not 0, filtering only above 0, truncated toward zero
        {{"-s", "-1"},
         {threshold_line(" 0.0"), " Taking only secondary, tertiary ... fragmentations  -1"},
         summary(4, 20)},
        {{"-s", "2.9"},
         {threshold_line(" 0.0"), " Taking only secondary, tertiary ... fragmentations  2"},
         summary(1, 20)},
        {{"-s", "-0.9"}, {threshold_line(" 0.0")}, summary(4, 20)},
        // m/z line only above 10; huge values clamp, tiny ones end at 1
        {{"-m", "10.9"}, {threshold_line(" 0.0")}, ""},
        {{"-m", "5"}, {threshold_line(" 0.0")}, ""},
        {{"-m", "11"}, {threshold_line(" 0.0"), " Only m/z values greater than 11 are considered"}, ""},
        {{"-m", "1E999"},
         {threshold_line(" 0.0"), " Only m/z values greater than 2147483647 are considered"},
         ""},
        {{"-m", "-1E999"}, {threshold_line(" 0.0")}, ""},
        // an option in the ninth position reads the empty tenth argument: 0
        {{"-s", "2", x, x, x, x, x, x, "-s"}, {threshold_line(" 0.0")}, summary(4, 20)},
        {{x, x, x, x, x, x, x, x, "-t"}, {threshold_line(" 0.0")}, summary(4, 40)},
        // the tenth argument is not read
        {{x, x, x, x, x, x, x, x, x, "-a"}, {threshold_line(" 0.0")}, summary(4, 20)},
        // a value is tested as an option in its turn
        {{"-s", "-a"}, {all_line}, summary(4, 40)},
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const auto& a : c.args) shown += "[" + a + "] ";
        temp_dir dir;
        dir.write("zurak.res", fixture);
        run_result r = run_vistra(dir, c.args);
        const std::string head = banner("zurak.res", c.echo);
        EXPECT_TRUE(starts_with(r.out, head)) << shown << "\n" << r.out.substr(0, head.size() + 80);
        if (!c.summary.empty()) {
            EXPECT_EQ(r.out.substr(head.size(), c.summary.size()), c.summary) << shown;
        }
    }
}

struct choice_case {
    std::vector<std::string> present;
    std::string chosen;   // empty: the run stops with message
    std::string message;
};

TEST(DriverCli, ResultFileChoice) {
    // The EI record read as CID runs out of values (dropped); the CID record read as EI has no
    // pairs. So the summary shows which layout was used.
    const std::string ei_record = "0.5 1 2 0 1 6 3\n";
    const std::string cid_record = "0.5 1 7 2 0 1 6 4\n";
    const std::string both = "cannot process both EI and CID .res files!";
    const std::string both_tmp = "cannot process both EI and CID tmp.res files!";
    const std::string none =
        "! res file does not exist !: none of zurak.res, zurak_cid.res, tmpzurak.res, "
        "tmpzurak_cid.res in the working directory; name the file with -f NAME, see vistra --help";
    const std::vector<choice_case> cases = {
        {{"zurak.res"}, "zurak.res", ""},
        {{"zurak_cid.res"}, "zurak_cid.res", ""},
        {{"tmpzurak.res"}, "tmpzurak.res", ""},
        {{"tmpzurak_cid.res"}, "tmpzurak_cid.res", ""},
        {{"zurak.res", "tmpzurak.res"}, "zurak.res", ""},
        {{"zurak_cid.res", "tmpzurak_cid.res"}, "zurak_cid.res", ""},
        {{"zurak.res", "tmpzurak_cid.res"}, "tmpzurak_cid.res", ""},
        {{"tmpzurak.res", "zurak_cid.res"}, "zurak_cid.res", ""},
        {{"zurak.res", "zurak_cid.res"}, "", both},
        {{"zurak.res", "zurak_cid.res", "tmpzurak.res"}, "", both},
        {{"tmpzurak.res", "tmpzurak_cid.res"}, "", both_tmp},
        {{"zurak.res", "tmpzurak.res", "tmpzurak_cid.res"}, "", both_tmp},
        {{"zurak.res", "zurak_cid.res", "tmpzurak.res", "tmpzurak_cid.res"}, "", both},
        {{}, "", none},
        {{"ZURAK.RES", "zurak.res.old"}, "", none},
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const auto& f : c.present) shown += f + " ";
        temp_dir dir;
        for (const auto& f : c.present)
            dir.write(f, f.find("cid") != std::string::npos ? cid_record : ei_record);
        run_result r = run_vistra(dir, {});
        if (c.chosen.empty()) {
            EXPECT_EQ(r.status, 1) << shown;
            EXPECT_EQ(r.err, c.message + "\n") << shown;
            EXPECT_EQ(r.out, "") << shown;
        } else {
            const bool is_cid = c.chosen.find("cid") != std::string::npos;
            const std::string want =
                banner(c.chosen, {threshold_line(" 0.0")}) + summary(1, is_cid ? 4 : 3);
            EXPECT_TRUE(starts_with(r.out, want)) << shown << "\n" << r.out.substr(0, want.size());
        }
    }
}

TEST(DriverCli, NamedFile) {
    temp_dir dir;
    // Generation 3 and 1; the name holds "-s", so the argument after it is the generation.
    dir.write("my-s.res", "0.5 1 3 0 1 6 7\n0.5 1 1 0 1 6 9\n");
    run_result r = run_vistra(dir, {"-f", "my-s.res", "3"});
    EXPECT_TRUE(starts_with(
        r.out, banner("my-s.res", {threshold_line(" 0.0"),
                                   " Taking only secondary, tertiary ... fragmentations  3"}) +
                   summary(1, 7)))
        << r.out;

    // A name longer than 80 characters is used whole; option matching sees only its first 80,
    // so the "-s" beyond them is no option and "2" no value.
    const std::string long_name = std::string(90, 'n') + "-s.res";
    dir.write(long_name, "0.5 1 3 0 1 6 7\n0.5 1 1 0 1 6 9\n");
    r = run_vistra(dir, {"-f", long_name, "2"});
    EXPECT_TRUE(starts_with(r.out, banner(long_name, {threshold_line(" 0.0")}) + summary(2, 9)))
        << r.out;

    // The layout comes from the file name: "cid" in it means CID.
    const std::string cid_records = "0.5 1 7 2 0 1 6 4\n0.5 1 7 2 0 2 6 1 1 1\n";
    dir.write("run_cid.dat", cid_records);
    r = run_vistra(dir, {"-f", "run_cid.dat"});
    EXPECT_TRUE(starts_with(r.out, banner("run_cid.dat", {threshold_line(" 0.0")}) + summary(2, 4)))
        << r.out;
    dir.write("acid/run.dat", cid_records);   // only the file's own name counts
    r = run_vistra(dir, {"-f", "acid/run.dat"});
    EXPECT_TRUE(starts_with(r.out, banner("acid/run.dat", {threshold_line(" 0.0")}) + summary(2, 0)))
        << r.out;

    // -f in the ninth position has no name: the usual choice runs.
    dir.write("zurak.res", "0.5 1 1 0 1 6 5\n");
    r = run_vistra(dir, {"x", "x", "x", "x", "x", "x", "x", "x", "-f"});
    EXPECT_TRUE(starts_with(r.out, banner("zurak.res", {threshold_line(" 0.0")}) + summary(1, 5)))
        << r.out;
}

TEST(DriverCli, NamedFileMissingOrUnreadable) {
    temp_dir dir;
    dir.write("zurak.res", "0.5 1 1 0 1 6 5\n");   // not taken instead
    std::filesystem::create_directory(dir.path() / "adir");
    for (const std::string name : {"absent.res", "adir"}) {
        run_result r = run_vistra(dir, {"-f", name});
        EXPECT_EQ(r.status, 1) << name;
        EXPECT_NE(r.err.find(name), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;   // one line
        EXPECT_EQ(r.out.find("fragments with"), std::string::npos) << r.out;
    }
}

TEST(DriverCli, BrokenResultFilesStop) {
    struct broken {
        std::string name, content, message;   // message: the whole line, or its beginning
        bool whole;
    };
    const std::vector<broken> cases = {
        {"zurak.res", "0.5 1 1 0 0\nabc 1 1 0 0\n", "Fail in read: zurak.res record 2 (line 2): ", false},
        {"zurak_cid.res", "0.5 1 1 1 0 0\n\n0.5 1 1 1 0 1 6 2.5\n",
         "Fail in read: zurak_cid.res record 2 (line 3): ", false},
        {"zurak.res", "0.5 1 1 0 0\n0.5 50001 1 0 0\n",
         "trajectory number 50001 outside 1..50000: zurak.res record 2 (line 2)", true},
        {"zurak.res", "0.5 1 11 0 0\n", "generation 11 outside 0..10: zurak.res record 1 (line 1)", true},
        {"zurak.res", "0.5 1 1 0 1 6 -2\n",
         "negative atom count -2 in entry 1: zurak.res record 1 (line 1)", true},
    };
    for (const auto& c : cases) {
        temp_dir dir;
        dir.write(c.name, c.content);
        run_result r = run_vistra(dir, {});
        EXPECT_EQ(r.status, 1) << c.content;
        if (c.whole) {
            EXPECT_EQ(r.err, c.message + "\n") << c.content;
        } else {
            EXPECT_TRUE(starts_with(r.err, c.message)) << r.err;
        }
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
        // The banner came first; the summary never does.
        EXPECT_TRUE(starts_with(r.out, banner(c.name, {threshold_line(" 0.0")}))) << r.out;
        EXPECT_EQ(r.out.find("fragments with"), std::string::npos) << r.out;
    }
}

}  // namespace

namespace {

// VISTRA_TIMES: one note per phase in run order, the whole run last, and nothing else changes.
TEST(Driver, PhaseTimesOnStandardErrorOnlyWhenAsked) {
    const auto outputs = [](const temp_dir& dir) {
        std::vector<std::string> files;
        for (const char* f : {"result.jdx", "accuratemass.jdx", "formula.txt", "mass.agr", "result.msp",
                              "result.svg"})
            files.push_back(dir.read(f));
        return files;
    };
    temp_dir plain, timed, off;
    for (const temp_dir* d : {&plain, &timed, &off}) {
        d->write("zurak.res", clitest::example_file("zurak.res"));
        d->write("exp.dat", clitest::example_file("exp.dat"));
        std::ofstream(d->home() / ".mass_raw.agr", std::ios::binary) << clitest::example_file("mass_raw.agr");
    }
    const run_result a = run_vistra(plain, {});
    clitest::run_options with;
    with.env["VISTRA_TIMES"] = "1";
    const run_result b = run_vistra(timed, {}, with);
    with.env["VISTRA_TIMES"] = "0";
    const run_result c = run_vistra(off, {}, with);
    ASSERT_EQ(a.status, 0) << a.err;
    ASSERT_EQ(b.status, 0) << b.err;
    EXPECT_EQ(a.err, "");
    EXPECT_EQ(c.err, "");
    EXPECT_EQ(b.out, a.out);
    EXPECT_EQ(c.out, a.out);
    EXPECT_EQ(outputs(timed), outputs(plain));

    std::vector<std::string> phases;
    for (const std::string& line : clitest::lines_of(b.err)) {
        const std::string head = "vistra: note: time ";
        ASSERT_TRUE(starts_with(line, head)) << line;
        const std::string rest = line.substr(head.size());
        const std::size_t blank = rest.find(' ');
        ASSERT_NE(blank, std::string::npos) << line;
        const std::string secs = rest.substr(blank + 1);
        // "0.123 s": digits, a point, three decimals
        ASSERT_GE(secs.size(), 7u) << line;
        EXPECT_EQ(secs.substr(secs.size() - 2), " s") << line;
        EXPECT_EQ(secs[secs.size() - 6], '.') << line;
        EXPECT_EQ(secs.find_first_not_of("0123456789."), secs.size() - 2) << line;
        phases.push_back(rest.substr(0, blank));
    }
    // These in this order, among any others; the whole run last.
    const std::vector<std::string> want = {"first_pass", "random_table", "second_pass",
                                           "normalise", "list_exact_masses", "commit"};
    std::size_t found = 0;
    for (const std::string& p : phases)
        if (found < want.size() && p == want[found]) ++found;
    EXPECT_EQ(found, want.size()) << b.err;
    ASSERT_FALSE(phases.empty());
    EXPECT_EQ(phases.back(), "total");
    EXPECT_EQ(std::count(phases.begin(), phases.end(), "total"), 1);
}

}  // namespace
