// The comparison with a measured spectrum as a user sees it: the statistics lines and the score
// block at the end of the run, and what a missing or damaged exp.dat does.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "cli_support.hpp"
#include "support/fields.hpp"

using clitest::lines_of;
using clitest::run_vistra;
using clitest::temp_dir;
using vistra::fields::compact;

namespace {

// Fragments of monoisotopic elements only (F 19, P 31, I 127), so every pattern is a single
// peak of fraction 1: tmass(19) = tmass(31) = 0.5, tmass(38) = tmass(69) = 1, tmass(127) = 2,
// and with tmax = 2 the relative intensities are 25, 25, 50, 50 and 100 %.
const std::string result_file =
    "1.0 1 1 0 1 53 1\n"
    "1.0 2 1 0 1 53 1\n"
    "0.5 3 1 0 1 15 1\n"
    "0.5 3 2 0 1 9 1\n"
    "1.0 4 1 0 2 15 1 9 2\n"
    "1.0 5 1 0 1 9 2\n";

// From the statistics lines to the end of the output.
std::vector<std::string> tail_from_statistics(const std::string& out) {
    auto all = lines_of(out);
    auto it = std::find_if(all.begin(), all.end(),
                           [](const std::string& l) { return l.rfind(" MAD(", 0) == 0; });
    return {it, all.end()};
}

std::vector<std::string> expected_tail(const std::string& mad, const std::string& n5,
                                       const std::string& share, const std::string& score) {
    return {" MAD(exptl./theor.) =  " + mad,
            " # exptl. > 5 %     =  " + n5,
            " % correctly found  =  " + share,
            "",
            " !!!!!!!!!!!!!!!!!!!!!!! ",
            "   Matching score:  ",
            score,
            " !!!!!!!!!!!!!!!!!!!!!!! ",
            "",
            " Composite match score, see ",
            " Stein, S. E.; Scott, D. R. J. Am. Soc. Mass Spectrom. 1994, 5, 859-866"};
}

TEST(CompareCli, MeasuredSpectrumEqualToTheTheoreticalOne) {
    temp_dir dir;
    dir.write("zurak.res", result_file);
    dir.write("exp.dat",
              "##TITLE=same\n##MAXY=1000\n##PEAK TABLE=(XY..XY)\n"
              "19,250 31,250\n38,500 69,500\n127,1000\n##END=\n");
    auto r = run_vistra(dir, {});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(clitest::without_notes(r.err), "");
    auto all = lines_of(r.out);
    EXPECT_EQ(std::count(all.begin(), all.end(), " Reading exp.dat ..."), 1) << r.out;
    EXPECT_EQ(tail_from_statistics(r.out),
              expected_tail(compact(0.0), "5", compact(100.0f), "     1.000"))
        << r.out;
}

TEST(CompareCli, DifferingSpectrum) {
    temp_dir dir;
    dir.write("zurak.res", result_file);
    // No peak at 38 (one theoretical mass unmatched): 4 common peaks, F_D = 1, three ratios of
    // 1 and no bonus: (5 x 1 + 3) / 9. The first peak at 69 is replaced by the later one; 57.2
    // takes part in the statistics only (80 % deviation, not found); the first 69 peak (10 %)
    // deviates by 40. Six peaks above 5 %, five found, total deviation 120.
    dir.write("exp.dat",
              "##MAXY=1000\n##PEAK TABLE\n19,250 31,250\n69,100\n69.0,500 57.2,800\n127,1000\n"
              "##END\n##PEAK TABLE\n38,500\n");
    auto r = run_vistra(dir, {});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(tail_from_statistics(r.out),
              expected_tail(compact(20.0), "6", compact(500.0f / 6.0f), "     0.889"))
        << r.out;
}

TEST(CompareCli, NoScoreWithoutWholeMasses) {
    temp_dir dir;
    dir.write("zurak.res", result_file);
    dir.write("exp.dat", "##PEAK TABLE\n19.5 30\n127.5 100\n");
    auto r = run_vistra(dir, {});
    ASSERT_EQ(r.status, 0) << r.err;
    auto tail = tail_from_statistics(r.out);
    ASSERT_EQ(tail.size(), 11u) << r.out;
    EXPECT_EQ(tail[6], "       NaN");
}

TEST(CompareCli, WithoutExpDatNothingIsCompared) {
    temp_dir dir;
    dir.write("zurak.res", result_file);
    auto r = run_vistra(dir, {});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.find("exp.dat"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("MAD("), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Matching score"), std::string::npos) << r.out;
}

TEST(CompareCli, ScaleOfZeroWarnsAndTheRunGoesOn) {
    temp_dir dir;
    dir.write("zurak.res", result_file);
    dir.write("exp.dat", "##MAXY=1000\n##MAXY=0\n##PEAK TABLE\n127,1000\n");
    auto r = run_vistra(dir, {});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string warnings = clitest::without_notes(r.err);
    EXPECT_EQ(std::count(warnings.begin(), warnings.end(), '\n'), 1) << r.err;
    EXPECT_NE(warnings.find("exp.dat"), std::string::npos) << r.err;
    // The scale of 10 stays: the peak reads 100 %.
    auto tail = tail_from_statistics(r.out);
    ASSERT_EQ(tail.size(), 11u) << r.out;
    EXPECT_EQ(tail[0], " MAD(exptl./theor.) =  " + compact(0.0));
}

TEST(CompareCli, ExpDatThatCannotBeReadStops) {
    temp_dir dir;
    dir.write("zurak.res", result_file);
    std::filesystem::create_directory(dir.path() / "exp.dat");
    auto r = run_vistra(dir, {});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_NE(r.err.find("exp.dat"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("MAD("), std::string::npos) << r.out;
}

}  // namespace
