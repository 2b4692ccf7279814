// JCAMP-DX mass spectra: the table taken, its values with the factors, and when the exp.dat
// reading reads the file the same.
#include "compare/jcamp_ms.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace vistra {
namespace {

// Hands the text to the scanner line by line through a callback that returns false once the input
// ends, so no test needs a file on disk. std::getline removes only the \n, so for the CRLF case
// the scanner itself has to cope with a trailing \r. The callback refers to the local stream and
// is valid only until this function returns.
jcamp_ms scan(const std::string& text) {
    std::istringstream in(text);
    return scan_jcamp_ms([&](std::string& line) { return static_cast<bool>(std::getline(in, line)); });
}

using pairs = std::vector<std::pair<double, double>>;
// Plain pairs have operator==, so a whole table can be compared in one EXPECT_EQ, with its order
// and its length.
pairs peaks_of(const jcamp_ms& j) {
    pairs p;
    for (const exp_peak& e : j.peaks) p.push_back({e.mz, e.inten});
    return p;
}

TEST(jcamp_ms, tables_and_what_reads_them) {
    const struct {
        const char* what;
        std::string text;
        pairs peaks;
        // True only in rows that have ##MAXY=, factors equal to 1 and a single (XY..XY) table with
        // nothing but ##END= after it. Those conditions are not enough: in the 80-column case 76
        // blanks plus "41,20" end at column 81, so a reading cut at 80 would see "41,2".
        bool exp_dat_reads_it;
        // Counted from 1 over the whole file, at the label that opens the table and not at its
        // first peak. In the ##BLOCKS case the count runs on through the infrared block, which
        // gives 13.
        std::size_t table_line;
    } cases[] = {
        {"NIST WebBook form",
         "##TITLE=x\n##JCAMP-DX=4.24\n##DATA TYPE=MASS SPECTRUM\n##XFACTOR=1.0\n##MAXY=9999\n"
         "##PEAK TABLE=(XY..XY)\n41,2500 43,9999\n57,1200\n##END=\n",
         {{41, 2500}, {43, 9999}, {57, 1200}}, true, 6},
        {"without ##MAXY= the table is the file's own scale",
         "##TITLE=x\n##JCAMP-DX=4.24\n##PEAK TABLE=(XY..XY) 1\n   41.000000   20\n##END=\n",
         {{41, 20}}, false, 3},
        {"CRLF, blanks and semicolons, a comment",
         "##TITLE=x\r\n##JCAMP-DX=4.24\r\n##MAXY=100\r\n##PEAK TABLE=(XY..XY)\r\n"
         "41 20; 42 30 $$ two\r\n43,\t40\r\n##END=\r\n",
         {{41, 20}, {42, 30}, {43, 40}}, true, 4},
        {"factors, products exact in decimal",
         "##TITLE=x\n##JCAMP-DX=4.24\n##XFACTOR=0.1\n##YFACTOR=1E-2\n##XYPOINTS=(XY..XY)\n"
         "570,123400 571,5\n##END=\n",
         {{57, 1234}, {57.1, 0.05}}, false, 5},
        {"a factor of 1 in another spelling still reads as exp.dat",
         "##TITLE=x\n##JCAMP-DX=4.24\n##YFACTOR=1.000\n##MAXY=50\n##PEAK TABLE=(XY..XY)\n"
         "41,50\n##END=\n",
         {{41, 50}}, true, 5},
        {"(XYW..XYW): the width is not needed",
         "##TITLE=x\n##JCAMP-DX=4.24\n##PEAK TABLE=(XYW..XYW)\n41,20,1 42,30,1\n##END=\n",
         {{41, 20}, {42, 30}}, false, 3},
        {"a label other than ##END after the table",
         "##TITLE=x\n##JCAMP-DX=4.24\n##MAXY=20\n##PEAK TABLE=(XY..XY)\n41,20\n"
         "##PEAK ASSIGNMENTS=(XYA)\n(41,20,<C3H5>)\n##END=\n",
         {{41, 20}}, false, 4},
        {"a number that the exp.dat reading cuts",
         "##TITLE=x\n##JCAMP-DX=4.24\n##MAXY=20\n##PEAK TABLE=(XY..XY)\n41,2e1\n##END=\n",
         {{41, 20}}, false, 4},
        {"a line beyond 80 columns",
         "##TITLE=x\n##JCAMP-DX=4.24\n##MAXY=20\n##PEAK TABLE=(XY..XY)\n" +
             std::string(76, ' ') + "41,20 42,21\n##END=\n",
         {{41, 20}, {42, 21}}, false, 4},
        {"the first mass spectrum of a ##BLOCKS file",
         "##TITLE=link\n##JCAMP-DX=5.01\n##BLOCKS=3\n##TITLE=ir\n##DATA TYPE=INFRARED SPECTRUM\n"
         "##PEAK TABLE=(XY..XY)\n1700,90\n##END=\n##TITLE=ms\n##DATA TYPE=MASS SPECTRUM\n"
         "##YFACTOR=2\n##MAXY=20\n##PEAK TABLE=(XY..XY)\n41,10\n##END=\n##TITLE=ms2\n"
         "##DATA TYPE=MASS SPECTRUM\n##PEAK TABLE=(XY..XY)\n99,1\n##END=\n##END=\n",
         {{41, 20}}, false, 13},
        {"labels in any spelling; a compressed table is passed over",
         "##TITLE=x\n##JCAMP-DX=4.24\n##XYDATA=(X++(Y..Y))\n1 2 3\n##xy_points=(XY..XY)\n"
         "41,20\n##END=\n",
         {{41, 20}}, false, 5},
    };
    for (const auto& c : cases) {
        const jcamp_ms j = scan(c.text);
        EXPECT_TRUE(j.jcamp) << c.what;
        EXPECT_TRUE(j.found) << c.what;
        EXPECT_EQ(j.problem, "") << c.what;
        // The doubles are compared exactly: 571 with the factor 0.1 must give the same double as
        // the literal 57.1, so an error in the last bit fails.
        EXPECT_EQ(peaks_of(j), c.peaks) << c.what;
        EXPECT_EQ(j.exp_dat_reads_it, c.exp_dat_reads_it) << c.what;
        EXPECT_EQ(j.table_line, c.table_line) << c.what;
    }
}

TEST(jcamp_ms, files_without_a_table_or_with_a_bad_one) {
    const struct {
        const char* what;
        std::string text;
        // found is true as soon as a usable table is reached, even if its content then fails; the
        // bad factor comes before any table and leaves it false. exp_labels is expected in the
        // rows with ##PEAK TABLE=, whatever the data type, and not for ##XYPOINTS=.
        bool jcamp, exp_labels, found;
        // Empty when nothing is wrong, and a missing table is not a problem. A pair is quoted with
        // a blank instead of its comma. With ##YFACTOR=1e300 the value 1e300 is finite by itself,
        // and only the product overflows.
        std::string problem;
    } cases[] = {
        {"exp.dat form", "##MAXY=100\n##PEAK TABLE=(XY..XY)\n41,20\n", false, true, true, ""},
        {"not JCAMP-DX at all", "0.5 1 1 0 1 6 1\n", false, false, false, ""},
        {"empty", "", false, false, false, ""},
        {"no mass spectrum", "##JCAMP-DX=4.24\n##DATA TYPE=UV/VIS SPECTRUM\n##PEAK TABLE=(XY..XY)\n1,2\n",
         true, true, false, ""},
        {"a word in the table", "##JCAMP-DX=4.24\n##XYPOINTS=(XY..XY)\n41,20 nan,1\n", true,
         false, true, "line 3: \"nan\" is not a number"},
        {"a value out of range", "##JCAMP-DX=4.24\n##XYPOINTS=(XY..XY)\n41,1e999\n", true, false,
         true, "line 3: \"41 1e999\" is out of range"},
        {"an overflowing factor", "##JCAMP-DX=4.24\n##YFACTOR=1e300\n##XYPOINTS=(XY..XY)\n41,1e300\n",
         true, false, true, "line 4: \"41 1e300\" is out of range"},
        {"a half pair", "##JCAMP-DX=4.24\n##XYPOINTS=(XY..XY)\n41,20 42\n", true, false, true,
         "line 3: 3 numbers do not make whole groups of 2"},
        {"a factor without number", "##JCAMP-DX=4.24\n##XFACTOR=\n", true, false, false,
         "line 2: ##XFACTOR= is not one number"},
    };
    for (const auto& c : cases) {
        const jcamp_ms j = scan(c.text);
        EXPECT_EQ(j.jcamp, c.jcamp) << c.what;
        EXPECT_EQ(j.exp_labels, c.exp_labels) << c.what;
        EXPECT_EQ(j.found, c.found) << c.what;
        EXPECT_EQ(j.problem, c.problem) << c.what;
        // The conversion to std::string makes this compare characters; two const char* would
        // compare addresses.
        EXPECT_EQ(j.exp_dat_reads_it, c.what == std::string("exp.dat form")) << c.what;
    }
}

TEST(jcamp_ms, percent_of_the_largest_intensity) {
    const measured_spectrum m =
        measured_in_percent({{41.7, 2500}, {43, 9999}, {57, 0}, {12, -3}}, "f.msp");
    EXPECT_TRUE(m.have_exp);
    EXPECT_EQ(m.source, "f.msp");
    // The intensities are already percentages, so the scale that goes with them is 1.
    EXPECT_EQ(m.maxy, 1.0);
    // The highest m/z counts even though its peak has intensity 0.
    EXPECT_EQ(m.mz_exp_max, 57);
    ASSERT_EQ(m.iexp.size(), 4u);
    // The arithmetic of an exp.dat whose ##MAXY= is 9999.
    EXPECT_EQ(m.iexp[0].inten, 2500 / (9999 / 100.0));
    EXPECT_EQ(m.iexp[1].inten, 100.0);
    EXPECT_EQ(m.iexp[2].inten, 0.0);
    // Negative intensities are scaled like the others, neither dropped nor set to 0.
    EXPECT_EQ(m.iexp[3].inten, -3 / 99.99);
    EXPECT_EQ(m.iexp[0].mz, 41.7);

    // A largest intensity whose hundredth would be 0 or lose its digits.
    const measured_spectrum tiny = measured_in_percent({{41, 5e-324}, {42, 1e-310}, {43, 2e-310}}, "t.msp");
    // Here the quotient is taken first and then multiplied by 100, so the hundredth of 2e-310 is
    // never formed. EXPECT_EQ is exact, so the order of the operations matters.
    EXPECT_EQ(tiny.iexp[0].inten, 5e-324 / 2e-310 * 100);
    EXPECT_EQ(tiny.iexp[1].inten, 50.0);
    EXPECT_EQ(tiny.iexp[2].inten, 100.0);

    const measured_spectrum none = measured_in_percent({{41, 0}, {42, -1}}, "z.msp");
    EXPECT_EQ(none.iexp[1].inten, -1.0);   // no largest intensity to scale by
    // An empty list has no largest element and must still give a result, with no peaks.
    EXPECT_EQ(measured_in_percent({}, "e.msp").iexp.size(), 0u);
}

}  // namespace
}  // namespace vistra
