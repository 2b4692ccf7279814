// result.msp and result.svg of whole runs: written beside result.jdx on every run, silent on the
// console, a record and a picture even for poor input, and never half-written.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cli_support.hpp"

namespace fs = std::filesystem;
using clitest::lines_of;
using clitest::run_vistra;
using clitest::temp_dir;

namespace {

// Runs the program in fresh temporary directories and checks the text of its MSP record and its
// SVG picture. Each test writes the input files, calls run_vistra and stops early if the exit
// status is wrong, since the reads that follow need the outputs. The helpers then do the looking:
// msp_value takes one field out of the record, count tallies marks in the picture, and leftovers
// finds temporary files still in the directory. The tests go from the full example to cut,
// peakless and unwritable cases, and share nothing but these helpers.
std::string example(const std::string& name) { return clitest::example_file(name); }

// The first n lines of text.
std::string head(const std::string& text, int n) {
    std::string out;
    std::istringstream in(text);
    std::string line;
    // getline drops the line end, so one is put back on each line. A text shorter than n lines
    // comes back whole.
    for (int i = 0; i < n && std::getline(in, line); ++i) out += line + "\n";
    return out;
}

// The value of "Key: value" in the record, "" when the key is missing.
std::string msp_value(const std::string& record, const std::string& key) {
    // The key must stand at the start of a line and be followed by a colon and a blank. The first
    // match wins, and a key with an empty value looks the same as a missing key.
    for (const std::string& l : lines_of(record))
        if (l.rfind(key + ": ", 0) == 0) return l.substr(key.size() + 2);
    return {};
}

int count(const std::string& text, const std::string& what) {
    int n = 0;
    // The search goes on one character after each match, so overlapping matches would count too.
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// Looks only at the top level of the directory. It returns the names rather than a count, so a
// failed comparison shows which files stayed behind.
std::vector<std::string> leftovers(const temp_dir& dir) {
    std::vector<std::string> found;
    for (const auto& e : fs::directory_iterator(dir.path()))
        if (e.path().filename().string().find(".tmp.") != std::string::npos)
            found.push_back(e.path().filename().string());
    return found;
}

TEST(LibraryFilesCli, ExampleRunWritesBothAndPrintsNothingOfThem) {
    temp_dir dir;
    dir.write("zurak.res", example("zurak.res"));
    dir.write("exp.dat", example("exp.dat"));
    const auto r = run_vistra(dir, {});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(clitest::without_notes(r.err), "");
    for (const char* word : {"msp", "svg", "MSP", "SVG"})
        EXPECT_EQ(r.out.find(word), std::string::npos) << word;

    const std::string msp = dir.read("result.msp");
    EXPECT_EQ(msp_value(msp, "Name"), "C12H15ClN2O2 in-silico EI spectrum (zurak.res)");
    EXPECT_EQ(msp_value(msp, "Formula"), "C12H15ClN2O2");
    EXPECT_EQ(msp_value(msp, "MW"), "254");
    EXPECT_EQ(msp_value(msp, "ExactMass"), "254.0822");
    // The figures as the console prints them.
    EXPECT_NE(r.out.find(" MAD(exptl./theor.) =  8.158576413707282\n"), std::string::npos);
    EXPECT_NE(r.out.find(" % correctly found  =  98.181816\n"), std::string::npos);
    EXPECT_NE(r.out.find("\n     0.779\n"), std::string::npos);
    // The record holds the console figures rounded: 98.181816 becomes 98.18 and 8.158576413707282
    // becomes 8.159.
    EXPECT_EQ(msp_value(msp, "Comments"),
              "\"origin=vistra\" \"source=zurak.res\" \"fragments=994\" \"threshold=0.001\" "
              "\"match=0.779\" \"found=98.18\" \"mad=8.159\"");
    // The base peak, and the molecular ion with its exact mass.
    EXPECT_NE(msp.find("\n159 999 \""), std::string::npos) << msp;
    // The leading newline ties the match to the start of a peak line; the 254 of the MW field
    // follows a blank and does not count.
    EXPECT_NE(msp.find("\n254 "), std::string::npos) << msp;
    EXPECT_NE(msp.find(" \"254.0822 C12H15ClN2O2\"\n"), std::string::npos) << msp;

    const std::string svg = dir.read("result.svg");
    EXPECT_EQ(svg.rfind("<?xml", 0), 0u);
    // Calculated peaks are the upward sticks and measured ones the downward sticks, so a run with
    // exp.dat needs both.
    EXPECT_GT(count(svg, "class=\"stick-up\""), 0);
    EXPECT_GT(count(svg, "class=\"stick-down\""), 0);
}

// The formula in the record is worked out from the fragments, so a cut input may leave it
// uncertain. Each case checks that the guess is marked in both the record and the picture, or in
// neither.
TEST(LibraryFilesCli, CutTemporaryFileStillGetsARecord) {
    const struct {
        int lines;
        const char* formula;
        bool guessed;
    } cases[] = {
        // Within the first trajectory: no complete one, so the largest record.
        {3, "C5H5NO", true},
        // Mid-trajectory further on: the complete ones agree.
        {1000, "C12H15ClN2O2", false},
    };
    for (const auto& c : cases) {
        temp_dir dir;
        // With no zurak.res in the directory, the run picks up the temporary file by itself.
        dir.write("tmpzurak.res", head(example("zurak.res"), c.lines));
        const auto r = run_vistra(dir, {});
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string msp = dir.read("result.msp");
        EXPECT_EQ(msp_value(msp, "Formula"), c.formula) << c.lines;
        EXPECT_EQ(msp_value(msp, "Name"),
                  std::string(c.formula) + " in-silico EI spectrum (tmpzurak.res)");
        // Comparing the search result with the flag covers both directions: the mark must be there
        // when guessed is true and absent when it is false.
        EXPECT_EQ(msp_value(msp, "Comments").find("\"molecule=guessed\"") != std::string::npos,
                  c.guessed)
            << msp;
        const std::string svg = dir.read("result.svg");
        EXPECT_EQ(svg.find(std::string(c.formula) + " (guessed)") != std::string::npos, c.guessed);
    }
}

TEST(LibraryFilesCli, MeasuredSpectrumWithoutPeaks) {
    temp_dir dir;
    dir.write("zurak.res", example("zurak.res"));
    // A header without a peak table: the file is read, but there is nothing to compare with, so
    // the three figures become NaN and the run still ends with status 0.
    dir.write("exp.dat", "##TITLE=no peaks\n##MAXY=100\n");
    const auto r = run_vistra(dir, {});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string msp = dir.read("result.msp");
    EXPECT_NE(msp_value(msp, "Comments").find("\"match=NaN\" \"found=NaN\" \"mad=NaN\""),
              std::string::npos)
        << msp;
    const std::string svg = dir.read("result.svg");
    EXPECT_GT(count(svg, "class=\"stick-up\""), 0);
    EXPECT_EQ(count(svg, "class=\"stick-down\""), 0);
}

// Two ways to an empty spectrum. A mass limit of 10000 removes the peaks but not the molecule, so
// the name keeps its formula; fragments without atoms give no formula, and the name starts at
// "in-silico".
TEST(LibraryFilesCli, NoPeaksAtAll) {
    const struct {
        const char* what;
        std::string res;
        std::vector<std::string> args;
        const char* name;
    } cases[] = {
        {"lower mass limit above every peak", example("zurak.res"), {"-m", "10000"},
         "C12H15ClN2O2 in-silico EI spectrum (zurak.res)"},
        {"fragments without atoms", "0.5 1 1 0 0\n0.5 1 2 0 1 6 0\n",
         {}, "in-silico EI spectrum (zurak.res)"},
    };
    for (const auto& c : cases) {
        temp_dir dir;
        dir.write("zurak.res", c.res);
        const auto r = run_vistra(dir, c.args);
        ASSERT_EQ(r.status, 0) << c.what << "\n" << r.err;
        const std::string msp = dir.read("result.msp");
        EXPECT_EQ(msp_value(msp, "Name"), c.name) << c.what;
        EXPECT_EQ(msp_value(msp, "Num Peaks"), "0") << c.what;
        // Being the last line shows that no peak line follows the count.
        EXPECT_EQ(lines_of(msp).back(), "Num Peaks: 0") << c.what;
        const std::string svg = dir.read("result.svg");
        EXPECT_EQ(count(svg, "class=\"stick-up\""), 0) << c.what;
        EXPECT_NE(svg.find("id=\"axes\""), std::string::npos) << c.what;
    }
}

TEST(LibraryFilesCli, WriteErrorStopsWithNothingHalfWritten) {
    for (const char* blocked : {"result.msp", "result.svg", "result.json"}) {
        temp_dir dir;
        dir.write("zurak.res", example("zurak.res"));
        // This first run makes the older outputs that the failed second run has to leave alone.
        ASSERT_EQ(run_vistra(dir, {}).status, 0);
        const std::vector<std::string> names = {"result.jdx", "accuratemass.jdx", "formula.txt",
                                                "result.msp", "result.svg", "result.json"};
        std::vector<std::string> before;
        for (const auto& n : names) before.push_back(dir.read(n));

        // A directory under the output's name makes the file impossible to create, whatever rights
        // the user running the test has.
        fs::remove(dir.path() / blocked);
        fs::create_directory(dir.path() / blocked);
        // The input must change here: with the same spectrum, a file wrongly replaced would have
        // the same content and go unnoticed.
        dir.write("zurak.res", "1.0 1 1 0 1 15 2\n");   // another spectrum
        const auto r = run_vistra(dir, {});
        EXPECT_EQ(r.status, 1) << blocked;
        EXPECT_EQ(r.err, "cannot create file " + std::string(blocked) + ": it is a directory\n");
        EXPECT_TRUE(fs::is_directory(dir.path() / blocked));
        for (std::size_t i = 0; i < names.size(); ++i) {
            // The blocked name is a directory by now, so there is no text to compare.
            if (names[i] == blocked) continue;
            EXPECT_EQ(dir.read(names[i]), before[i]) << names[i];
        }
        EXPECT_EQ(leftovers(dir), std::vector<std::string>{}) << blocked;
    }
}

}  // namespace
