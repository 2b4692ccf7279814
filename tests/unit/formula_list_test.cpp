// formula.txt from dictionaries filled in directly, through the exact-mass listing the run builds.
#include "output/formula_list.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "scratch_dir.hpp"

namespace fs = std::filesystem;

namespace vistra {
namespace {

using scratch::right16;
using scratch::slurp;

// Builds the text of formula.txt from peaks put straight into the two dictionaries of a spectrum.
// peak() stores value and formula under the same key, list_exact_masses turns the dictionaries
// into a listing, and formula_list_text makes the text from it; write_formula_list takes the same
// listing to a file through pending_outputs. The expected texts rest on two rules: intensities are
// scaled so that the largest becomes 1000, and a formula equal to the one on the line before gets
// "(iso)".
struct FormulaListTest : ::testing::Test {
    spectrum sp;
    std::ostringstream out, err;
    console con{out, err};
    void peak(const std::string& mass, const std::string& value, const std::string& formula) {
        sp.tdict.set(right16(mass), right16(value));
        sp.mdict.set(right16(mass), formula);
    }
    std::string formula_list() const { return formula_list_text(list_exact_masses(sp)); }
};

TEST_F(FormulaListTest, TheSameFileWhateverTheSlicingOfTheListing) {
    sp.tdict.init(1024);
    sp.mdict.init(1024);
    for (int i = 0; i < 20000; ++i) {
        const std::string k = scratch::ladder_mass(i);
        std::string f(1, 'C');
        f += std::to_string(i / 7);
        peak(k, i % 5 ? "2.000000" : "1000.000000", f);
    }
    // Listing and text both get the thread count. A formula lasts for seven entries, so a slice
    // may start inside such a run: entry 10000, the middle, lies in C1428, which spans 9996 to
    // 10002, and must still be tagged.
    const auto written = [&](int threads) {
        return formula_list_text(list_exact_masses(sp, threads), threads);
    };
    const std::string one = written(1);
    // This is entry 5000: 5000 / 7 gives C714, and 5000 % 5 is 0, so it has the largest value and
    // shows 1000.00. C714 began at entry 4998, hence the tag.
    EXPECT_NE(one.find("\nC714(iso)  " + right16("150.0000") + "  1000.00\n"), std::string::npos);
    // 20000 entries plus three frame lines: the count, the column heading and ##END=.
    EXPECT_EQ(std::count(one.begin(), one.end(), '\n'), 20003);
    for (int threads : {2, 3, 4, 15}) EXPECT_EQ(written(threads), one) << threads << " threads";
}

TEST_F(FormulaListTest, EveryEntryWithItsOwnTagging) {
    peak("77.0391", "500.000000", "C6H5");
    peak("78.0470", "1000.000000", "C6H6");
    peak("78.5000", "23.500000", "C5H2");
    peak("79.0504", "65.410000", "C6H6");     // after another formula: untagged
    peak("80.0537", "0.999000", "C6H6");      // too small for accuratemass.jdx, tagged here
    peak("81.0571", "1.000000", "C6H6");
    peak("90.0000", "10.000000", "C7H7");
    peak("90.5000", "0.500000", "N2");        // breaks the C7H7 run here
    peak("91.0000", "3.000000", "C7H7");
    peak("95.0000", "0.000004", "O1");        // below 0.005: 0.00
    peak("1234.5678", "5.000000", "C10H20N5O3Cl2Br1F1S1P1Si1Na1K1He1Co1Cu1Zn1");
    {
        scratch::dir work{"vistra-formula"};
        // Declared after work, so it is destroyed first, while the scratch directory still exists.
        // Nothing is committed in this block; only the console message is checked.
        pending_outputs files;
        write_formula_list(list_exact_masses(sp), 1, con, files);
    }
    EXPECT_EQ(out.str(), " writing file formula.txt\n");
    const std::string k = "  ";
    EXPECT_EQ(formula_list(),
              "##NPOINTS=11\n"
              "formula  m/z  intensity\n"
              "C6H5     " + k + right16("77.0391") + k + " 500.00\n"
              "C6H6     " + k + right16("78.0470") + k + "1000.00\n"
              "C5H2     " + k + right16("78.5000") + k + "  23.50\n"
              "C6H6     " + k + right16("79.0504") + k + "  65.41\n"
              "C6H6(iso)" + k + right16("80.0537") + k + "   1.00\n"
              "C6H6(iso)" + k + right16("81.0571") + k + "   1.00\n"
              "C7H7     " + k + right16("90.0000") + k + "  10.00\n"
              "N2     " + k + right16("90.5000") + k + "   0.50\n"
              "C7H7     " + k + right16("91.0000") + k + "   3.00\n"
              "O1     " + k + right16("95.0000") + k + "   0.00\n"
              "C10H20N5O3Cl2Br1F1S1P1Si1Na1K1He1Co1Cu1Zn1     " + k + right16("1234.5678") +
                  k + "   5.00\n"
              "##END=\n");
}

// A largest value of 0 leaves nothing to scale by. The entries must come out as 0.00, not NaN, and
// are still counted and tagged.
TEST_F(FormulaListTest, ZeroAmaxWritesZeroAndEmptyListOnlyTheFrame) {
    peak("50.0000", "0.000000", "P1");
    peak("51.0000", "0.000000", "P1");
    EXPECT_EQ(formula_list(), "##NPOINTS=2\nformula  m/z  intensity\n"
                                    "P1       " + right16("50.0000") + "     0.00\n"
                                    "P1(iso)  " + right16("51.0000") + "     0.00\n"
                                    "##END=\n");
    // Only tdict is emptied here. mdict still holds both formulas, so a count of 0 shows that the
    // listing follows tdict.
    sp.tdict.init(1024);
    EXPECT_EQ(formula_list(), "##NPOINTS=0\nformula  m/z  intensity\n##END=\n");
}

TEST_F(FormulaListTest, FormulasLongerThan80CharactersAreKeptWhole) {
    // 21 element entries of 4 characters: 84 characters. The second formula shares the first
    // 80 characters with the first one and differs after them, so it is another formula.
    std::string long_a;
    for (int i = 0; i < 21; ++i) long_a += "C1H1";
    const std::string long_b = long_a.substr(0, 80) + "N1O1";
    peak("500.0000", "10.000000", long_a);
    peak("501.0000", "10.000000", long_b);
    // The whole text repeats only here, so the first tag belongs at 502. A comparison of just 80
    // characters would tag 501 as well.
    peak("502.0000", "10.000000", long_b);
    EXPECT_EQ(formula_list(), "##NPOINTS=3\nformula  m/z  intensity\n" +
                                        long_a + "       " + right16("500.0000") + "  1000.00\n" +
                                        long_b + "       " + right16("501.0000") + "  1000.00\n" +
                                        long_b + "(iso)  " + right16("502.0000") + "  1000.00\n" +
                                        "##END=\n");
}

TEST_F(FormulaListTest, BlankFirstFormulaIsTaggedAgainstTheBlankStart) {
    peak("50.0000", "1.000000", "");
    EXPECT_EQ(formula_list(), "##NPOINTS=1\nformula  m/z  intensity\n"
                                    "(iso)  " + right16("50.0000") + "  1000.00\n##END=\n");
}

TEST_F(FormulaListTest, TheFileHoldsTheTextAndReplacesAnOlderOne) {
    scratch::dir work{"vistra-formula"};
    peak("77.0391", "500.000000", "C6H5");
    peak("78.0469", "20.000000", "C6H6");
    // The temporary stream is closed at the end of this statement, so the older text is in the
    // file before the new one is written.
    std::ofstream("formula.txt") << "older\n";
    pending_outputs files;
    write_formula_list(list_exact_masses(sp, 2), 2, con, files);
    files.commit_all();
    EXPECT_EQ(slurp("formula.txt"), formula_list());
    EXPECT_NE(slurp("formula.txt").find("C6H6"), std::string::npos);
    // A single entry means that formula.txt was replaced and no helper file stayed beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(work.path()), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace vistra
