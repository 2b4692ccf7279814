// What a run says on standard error about what it could not use: arguments that match no option,
// a run that used no fragment, the layout behind a read error, and the notes on what a complete
// run left out. None of it changes standard output, a file or the exit status.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cli_support.hpp"

namespace fs = std::filesystem;
using clitest::run_result;
using clitest::run_vistra;
using clitest::temp_dir;

namespace {

// Compared between runs by content. temp_dir::read gives "" for an absent file, so a file that
// neither run writes counts as equal.
const std::vector<std::string> outputs = {"mass.agr", "result.jdx", "accuratemass.jdx",
                                          "formula.txt", "result.msp", "result.svg"};

// The example with exp.dat and the Grace template, so that a run has nothing to note.
void example_dir(const temp_dir& dir) {
    dir.write("zurak.res", clitest::example_file("zurak.res"));
    dir.write("exp.dat", clitest::example_file("exp.dat"));
    // Written directly because temp_dir::write only takes names relative to work/, while the
    // program looks for the template in HOME.
    std::ofstream(dir.home() / ".mass_raw.agr", std::ios::binary)
        << clitest::example_file("mass_raw.agr");
}

// Holds the files by content, since the directory they were written in is gone once run_example
// returns.
struct outcome {
    run_result r;
    std::vector<std::string> files;
};

// Each call works in a fresh directory, so two outcomes differ only through their arguments and no
// file is left over from an earlier run.
outcome run_example(const std::vector<std::string>& args) {
    temp_dir dir;
    example_dir(dir);
    outcome o{run_vistra(dir, args), {}};
    for (const auto& f : outputs) o.files.push_back(dir.read(f));
    return o;
}

// Runs each command line twice, with and without the stray argument, and expects the same standard
// output and files. Only the warning may differ.
TEST(StrayArguments, WarnedOfAndIgnored) {
    struct stray_case {
        std::vector<std::string> typed, without;
        std::string warning;
    };
    // without is typed with the stray argument taken out, not always an empty command line: for
    // "-p 5" it is "-p", so the effect of -p itself is in both runs and cancels out.
    const std::vector<stray_case> cases = {
        {{"-x"}, {}, "-x matches no option and is ignored"},
        {{"--hepl"}, {}, "--hepl matches no option and is ignored (did you mean --help?)"},
        {{"-help"}, {}, "-help matches no option and is ignored (did you mean --help?)"},
        {{"help"}, {}, "help matches no option and is ignored (did you mean --help?)"},
        {{"--verison"}, {}, "--verison matches no option and is ignored (did you mean --version?)"},
        {{"-P"}, {}, "-P matches no option and is ignored (did you mean -p?)"},
        {{"-p", "5"}, {"-p"}, "5 matches no option and is ignored"},
        {{"-t", "0.5", "zurak.res"}, {"-t", "0.5"}, "zurak.res matches no option and is ignored"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.warning);
        const outcome typed = run_example(c.typed);
        const outcome without = run_example(c.without);
        // The whole of standard error can be compared because example_dir supplies exp.dat and the
        // template, which leaves no notes to filter out.
        EXPECT_EQ(typed.r.err, "vistra: warning: " + c.warning + "\n");
        EXPECT_EQ(typed.r.status, 0);
        EXPECT_EQ(typed.r.out, without.r.out);
        EXPECT_EQ(typed.files, without.files);
    }
    // Values of options, also values that look like options, and empty arguments are no strays.
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"-f", "zurak.res"}, {"-s", "2", "-m", "20"}, {"-p", ""}, {"-w", "0", "-i"}})
        EXPECT_EQ(run_example(args).r.err, "") << args[0] << " " << args[1];
}

// The position of -h decides: alone or after -p it prints the same text as --help, after -f it is
// taken as a file name.
TEST(StrayArguments, ShortHelpUnlessItIsAValue) {
    temp_dir dir;
    const run_result help = run_vistra(dir, {"--help"});
    // The runs share one directory with the --help run above, so the check for result.jdx also
    // shows that none of them went on to a calculation.
    for (const auto& args : std::vector<std::vector<std::string>>{{"-h"}, {"-p", "-h", "-a"}}) {
        const run_result r = run_vistra(dir, args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, help.out);
        EXPECT_EQ(r.err, "");
        EXPECT_FALSE(dir.exists("result.jdx"));
    }
    // After -f it is the name of the result file.
    dir.write("-h", "1 1 1 0 1 6 1\n");
    // The one record in the file called -h is enough for a full run, so result.jdx must now appear
    // where the help runs left none.
    const run_result named = run_vistra(dir, {"-f", "-h"});
    EXPECT_EQ(named.status, 0) << named.err;
    EXPECT_NE(named.out.find(" Reading ... -h"), std::string::npos) << named.out;
    EXPECT_TRUE(dir.exists("result.jdx"));
}

// Covers the ways a run can end up with no fragment: an empty or blank file, a threshold above all
// charges, a generation that does not occur, and both filters together. Each must give its own
// reason, yet the run still succeeds.
TEST(NothingUsed, OneWarningWithTheReason) {
    // Generation 1 with charge 0.6, generation 2 with charge 0.4.
    const std::string two = "0.6 1 1 0 2 6 1 1 4\n0.4 1 2 0 2 6 1 1 3\n";
    struct used_case {
        std::string res;
        std::vector<std::string> args;
        std::string warning;   // "" when fragments are used
    };
    // With charges 0.6 and 0.4, a threshold of 0.7 rejects both records. A threshold of 0.5 keeps
    // the first, but with -s 2 only the 0.4 record is left to test and nothing passes. The last
    // two cases use one fragment each and must not warn.
    const std::vector<used_case> cases = {
        {"", {}, "no fragment used: zurak.res holds no record"},
        {"\n  \n", {"-a"}, "no fragment used: zurak.res holds no record"},
        {two, {"-t", "0.7"},
         "no fragment used: no record of zurak.res (2 read) has a charge above the threshold 0.7"},
        {two, {"-t", "1e-3"},   // read as 1
         "no fragment used: no record of zurak.res (2 read) has a charge above the threshold 1"},
        {two, {"-s", "3"},
         "no fragment used: no record of zurak.res (2 read) is of generation 3, which -s selects"},
        {two, {"-a", "-s", "3"},
         "no fragment used: no record of zurak.res (2 read) is of generation 3, which -s selects"},
        {two, {"-s", "2", "-t", "0.5"},
         "no fragment used: no record of zurak.res (2 read, 1 of generation 2) has a charge "
         "above the threshold 0.5"},
        {two, {"-t", "0.5"}, ""},
        {two, {"-s", "2"}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.warning);
        temp_dir dir;
        dir.write("zurak.res", c.res);
        const run_result r = run_vistra(dir, c.args);
        EXPECT_EQ(r.status, 0);
        std::string warnings;
        // These directories have no exp.dat or template, and a run may give other warnings too, so
        // only the lines about unused fragments are collected. A repeated warning would show up as
        // a second line and fail the comparison.
        for (const auto& l : clitest::lines_of(clitest::without_notes(r.err)))
            if (l.find("no fragment used") != std::string::npos) warnings += l + "\n";
        EXPECT_EQ(warnings, c.warning.empty() ? "" : "vistra: warning: " + c.warning + "\n")
            << r.err;
        // An unused input is no error: the spectrum file is still written.
        EXPECT_TRUE(dir.exists("result.jdx"));
    }
}

// The layout is named in the message only when the file came from -f, because there the user may
// not know that the name decides how the columns are read.
TEST(LayoutNote, StopsOnAFileNamedWithFSayWhichLayoutItsNameChose) {
    struct layout_case {
        std::vector<std::string> args;
        std::string file, content, message;
    };
    const std::vector<layout_case> cases = {
        // An EI file whose name holds "cid": the second record's charge lands in a count.
        {{"-f", "acidic.res"}, "acidic.res", "1 1 1 0 1 6 1\n0.5 2 1 0 2 6 1 1 4\n",
         "Fail in read: acidic.res record 1 (line 1): bad atom count of entry 1 \"0.5\" (not an "
         "integer) on line 2 (read in the CID layout, as the name holds \"cid\")"},
        {{"-f", "run7.res"}, "run7.res", "1 1 1 0 1 54 1\n",
         "internal isotope error 2: no isotope data for Xe (Z 54): run7.res record 1 (line 1) "
         "(read in the EI layout, as the name holds no \"cid\")"},
        {{"-f", "cid7.res"}, "cid7.res", "1 1 0 1 0 1 300 1\n",
         "atomic number outside 1..200 in cid7.res record 1 (line 1): 300 (read in the CID "
         "layout, as the name holds \"cid\")"},
        {{"-f", "run7.res"}, "run7.res", "1 0 1 0 1 6 1\n",
         "trajectory number 0 outside 1..50000: run7.res record 1 (line 1) (read in the EI "
         "layout, as the name holds no \"cid\")"},
        // The files the program looks for itself carry their layout in their fixed names.
        {{}, "zurak_cid.res", "1 1 0 1 0 1 6 x\n",
         "Fail in read: zurak_cid.res record 1 (line 1): bad atom count of entry 1 \"x\" (not an "
         "integer)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        temp_dir dir;
        dir.write(c.file, c.content);
        const run_result r = run_vistra(dir, c.args);
        EXPECT_EQ(r.status, 1);
        // An exact match also shows that a stopped run prints one line and none of the notes on a
        // missing exp.dat or template.
        EXPECT_EQ(r.err, c.message + "\n");
    }
}

// Tries all four combinations of exp.dat and template, so that each note is seen to depend on its
// own file alone.
TEST(RunNotes, WhatACompleteRunLeftOut) {
    const std::string no_exp =
        "vistra: note: no exp.dat found in the working directory: the comparison with a measured "
        "spectrum is skipped\n";
    for (const bool with_exp : {false, true})
        for (const bool with_template : {false, true}) {
            SCOPED_TRACE(std::string(with_exp ? "exp.dat" : "no exp.dat") +
                         (with_template ? ", template" : ", no template"));
            temp_dir dir;
            example_dir(dir);
            if (!with_exp) fs::remove(dir.path() / "exp.dat");
            if (!with_template) fs::remove(dir.home() / ".mass_raw.agr");
            const run_result r = run_vistra(dir, {});
            const std::string no_template =
                "vistra: note: mass.agr not written: no Grace template " +
                (dir.home() / ".mass_raw.agr").string() +
                "; copy there examples/mass_raw.agr of the source tree "
                "(share/vistra/mass_raw.agr when installed)\n";
            EXPECT_EQ(r.status, 0);
            // When both files are missing, the note on exp.dat comes first. The comparison is
            // exact, so the order matters.
            EXPECT_EQ(r.err, (with_exp ? "" : no_exp) + (with_template ? "" : no_template));
            EXPECT_EQ(dir.exists("mass.agr"), with_template);
            // The template the note names is the one a next run finds.
            if (!with_template) {
                std::ofstream(dir.home() / ".mass_raw.agr", std::ios::binary)
                    << clitest::example_file("mass_raw.agr");
                // Same directory, second run: the template note must be gone, while the one on
                // exp.dat stays if that file is still missing.
                EXPECT_EQ(run_vistra(dir, {}).err, with_exp ? "" : no_exp);
                EXPECT_TRUE(dir.exists("mass.agr"));
            }
        }
}

}  // namespace
