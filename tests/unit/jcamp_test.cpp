// result.jdx and accuratemass.jdx from counts and dictionaries filled in directly; the expected
// bytes follow from the column rules, not from a run of the writer. The listing both exact-mass
// files share has tests of its own (exact_listing_test).
#include "output/jcamp.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "scratch_dir.hpp"
#include "support/stop.hpp"

namespace fs = std::filesystem;

namespace vistra {
namespace {

using scratch::right16;
using scratch::slurp;

// The two heads differ only in the name in the title. Tests append ##NPOINTS=, the table label and
// the peak lines, so each comparison covers the whole file text.
const std::string result_head =
    "##TITLE=Theoretical in-silico spectrum (Zurak)\n##JCAMP-DX=4.24\n"
    "##DATA TYPE=MASS SPECTRUM\n##XUNITS=M/Z\n##YUNITS=RELATIVE INTENSITY\n";
const std::string accurate_head =
    "##TITLE=Theoretical in-silico spectrum (TELVAN)\n##JCAMP-DX=4.24\n"
    "##DATA TYPE=MASS SPECTRUM\n##XUNITS=M/Z\n##YUNITS=RELATIVE INTENSITY\n";

// Each TEST_F gets a new fixture, so counts, dictionaries and captured console text never carry
// over from one test to the next.
struct JcampTest : ::testing::Test {
    spectrum sp;
    normalisation norm;
    std::ostringstream out, err;
    // Built from out and err, so it has to stay declared after them: members are initialised in
    // order of declaration.
    console con{out, err};
    // One exact-mass peak: key of 4 decimals, value text, formula.
    void peak(const std::string& mass, const std::string& value, const std::string& formula) {
        // Both dictionaries get the same key, which ties a peak's value to its formula. The value
        // is padded like the key, the formula is stored as it is.
        sp.tdict.set(right16(mass), right16(value));
        sp.mdict.set(right16(mass), formula);
    }
    // These two build the texts in memory, so most tests check bytes without writing a file.
    std::string result_jdx() const { return result_jdx_text(sp, norm); }
    std::string accuratemass_jdx() const { return accuratemass_jdx_text(list_exact_masses(sp)); }
};

TEST_F(JcampTest, AccurateMassesTaggedAlikeWhateverTheSlicingOfTheListing) {
    // 20000 peaks in runs of one formula; only the first and last quarter listed, so that whole
    // slices in between list nothing and the formula before a slice lies slices back.
    sp.tdict.init(1024);
    sp.mdict.init(1024);
    for (int i = 0; i < 20000; ++i) {
        const std::string k = scratch::ladder_mass(i);
        // Peak 0 is the base peak at 1000, so the other values are already on the final scale: 5
        // is listed and 0.5 is not.
        const bool listed = (i < 5000 || i >= 15000) && i % 3 != 0;
        std::string f(1, 'C');
        // Outside the middle stretch i / 7 gives runs of seven peaks with one formula. C99 covers
        // 4990 to 15009 and so reaches into both listed quarters: the last listed peak before the
        // gap is 4999 and the next is 15001, because 15000 is a multiple of 3.
        f += i >= 4990 && i < 15010 ? "99" : std::to_string(i / 7);
        peak(k, i == 0 ? "1000.000000" : listed ? "5.000000" : "0.500000", f);
    }
    const auto written = [&](int threads) {
        return accuratemass_jdx_text(list_exact_masses(sp, threads), threads);
    };
    const std::string one = written(1);
    // The first listed peak after the gap repeats the last one before it.
    EXPECT_NE(one.find("\n250.0100" + std::string(8, ' ') + "     5.00  \"C99(iso)\""), std::string::npos);
    // Each listed quarter has 5000 peaks less 1667 multiples of 3, that is 3333; twice that plus
    // the base peak makes 6667.
    EXPECT_NE(one.find("##NPOINTS=6667\n"), std::string::npos);
    // The text from one thread is the reference, and every other count must give the same bytes.
    // 20000 is not divisible by 3 or 15, so uneven shares are covered too.
    for (int threads : {2, 3, 4, 15}) EXPECT_EQ(written(threads), one) << threads << " threads";
}

TEST_F(JcampTest, IntegerMassesFrom10InWholePercent) {
    sp.tmass[5] = 7.0;        // below 10: never listed
    sp.tmass[10] = 1.0;       // 0.5 % -> 0
    sp.tmass[41] = 200.0;     // 100
    sp.tmass[43] = 99.9;      // 49.95 -> 49
    sp.tmass[10000] = 3.0;    // 1.5 -> 1, mass field filled by 10000.000000
    norm.tmax = 200.0;
    {
        scratch::dir work{"vistra-jcamp"};
        // Nothing is committed in this block, as only the console message is checked. Being
        // declared after work, files is destroyed before the directory is.
        pending_outputs files;
        write_result_jdx(sp, norm, con, files);
    }
    EXPECT_EQ(out.str(), " Writing JCAMP file: result.jdx ...\n\n");
    // The mass takes 12 columns with six decimals and the percentage 8. Mass 10 is listed and
    // counted although its percentage truncates to 0.
    EXPECT_EQ(result_jdx(), result_head + "##NPOINTS=4\n##PEAK TABLE=(XY..XY) 1\n"
                                                 "   10.000000       0\n"
                                                 "   41.000000     100\n"
                                                 "   43.000000      49\n"
                                                 "10000.000000       1\n"
                                                 "##END=\n");
}

TEST_F(JcampTest, MassesBelowTheLowerLimitExceed100AndZeroReferenceReads0) {
    sp.tmass[41] = 200.0;
    sp.tmass[60] = 3.0;
    norm.tmax = 3.0;   // the reference of a lower limit above 41
    // 100 * 200 / 3 is 6666.67, truncated to 6666. The value is not limited to 100, as the
    // reference need not be the largest count.
    EXPECT_EQ(result_jdx(), result_head + "##NPOINTS=2\n##PEAK TABLE=(XY..XY) 1\n"
                                                 "   41.000000    6666\n"
                                                 "   60.000000     100\n"
                                                 "##END=\n");
    norm.tmax = 0.0;   // nothing at or above the lower limit
    // A zero reference changes only the percentages: both masses are still listed and counted.
    EXPECT_EQ(result_jdx(), result_head + "##NPOINTS=2\n##PEAK TABLE=(XY..XY) 1\n"
                                                 "   41.000000       0\n"
                                                 "   60.000000       0\n"
                                                 "##END=\n");
}

TEST_F(JcampTest, NoCountFrom10UpGivesZeroPoints) {
    sp.tmass[9] = 5.0;
    norm.tmax = 5.0;
    EXPECT_EQ(result_jdx(), result_head + "##NPOINTS=0\n##PEAK TABLE=(XY..XY) 1\n##END=\n");
}

TEST_F(JcampTest, BasePeakReads100DespiteRoundingNoise) {
    // 100 * t / t is 99.99999999999999 in double arithmetic for this t.
    const double t = 0.39309256384713354;
    sp.tmass[78] = t;
    sp.tmass[79] = t / 2;
    norm.tmax = t;
    EXPECT_EQ(result_jdx(), result_head + "##NPOINTS=2\n##PEAK TABLE=(XY..XY) 1\n"
                                                 "   78.000000     100\n"
                                                 "   79.000000      50\n"
                                                 "##END=\n");
    // Sweeps m from about 0.001 to 0.275 so that many different roundings of 100 * m / m occur;
    // plain truncation would turn a result just below 100 into 99. Halving a double is exact here,
    // so 50 is expected just as strictly. ASSERT stops at the first failure instead of reporting
    // thousands.
    for (int k = 1; k <= 20000; ++k) {
        const double m = 1e-3 + k * 1.37e-5;
        ASSERT_EQ(result_percent(m, m), 100) << m;
        ASSERT_EQ(result_percent(m / 2, m), 50) << m;
    }
}

TEST_F(JcampTest, PercentTruncatesEverythingButRoundingNoise) {
    // percent is long long because the cap of 10^17 does not fit in 32 bits.
    struct percent_case { double count, tmax; long long percent; };
    // Truncation goes towards zero, so 2 / 3 gives 66. Only noise far smaller than the 1e-4
    // percent missing in 99.9999 may be lifted to the next whole number. A finite percentage too
    // large for the integer type is held at 10^17, while an infinite one gives 0.
    const percent_case cases[] = {
        {99.9, 100.0, 99},          {0.999999, 1.0, 99},    // 1e-6 below 100 is a real value
        {0.5, 100.0, 0},            {1.0, 0.0, 0},          {0.0, 0.0, 0},
        {-0.6, 0.6, -100},          {-0.3, 0.6, -50},       {2.0, 3.0, 66},
        {1e200, 1e-100, 100000000000000000LL},   // no overflow: asterisks
        {1e300, 1e-300, 0},                      // infinite
    };
    for (const percent_case& c : cases)
        EXPECT_EQ(result_percent(c.count, c.tmax), c.percent) << c.count << " / " << c.tmax;
}

TEST_F(JcampTest, HugePercentFillsTheFieldWithAsterisks) {
    sp.tmass[20] = 1e200;
    norm.tmax = 1e-100;
    // The capped percentage has 18 digits for a field of 8, so the field is filled with asterisks
    // and the columns keep their places.
    EXPECT_EQ(result_jdx(), result_head + "##NPOINTS=1\n##PEAK TABLE=(XY..XY) 1\n"
                                                 "   20.000000********\n##END=\n");
}

// Peaks in scrambled order. Base peak value 1000, so v = the value itself.
void fill_spectrum(JcampTest& t) {
    // The explicit length of 7 keeps the NUL and the "zz" behind it in the string; built from the
    // literal alone, it would end at C6H6 and test nothing.
    t.peak("82.0600", "2.000000", std::string("C6H6\0zz", 7));   // a NUL ends the formula
    t.peak("78.5000", "23.500000", "C5H2");
    // The formula has 38 characters, and its two quotes bring the label to exactly 40, the longest
    // that stays whole. The mass also checks the order: as unpadded text 1234.5678 would sort
    // before 77.0391.
    t.peak("1234.5678", "5.000000", "C10H20N5O3Cl2Br1F1S1P1Si1Na1K1He1Co1W1");  // label of 40
    t.peak("77.0391", "500.000000", "C6H5");
    // Rounded to two decimals this would read 1.00, so the limit has to be applied to the
    // unrounded value.
    t.peak("80.0537", "0.999000", "C6H6");     // v 0.999: not listed, no break
    t.peak("79.0504", "65.410000", "C6H6");
    t.peak("90.5000", "0.500000", "N2");
    t.peak("78.0470", "1000.000000", "C6H6");
    t.peak("81.0571", "1.000000", "C6H6");     // v 1.00: listed
    t.peak("91.0000", "3.000000", "C7H7");
    t.peak("90.0000", "10.000000", "C7H7");
    t.peak("95.0000", "0.000004", "O1");
}

// substr cuts a longer label and resize fills a shorter one with blanks, so both end at the same
// column.
std::string label40(const std::string& label) {
    std::string s = label.substr(0, 40);
    s.resize(40, ' ');
    return s;
}
// The mass is left-aligned in 16 columns. v7 must already be 7 characters wide, since it is not
// padded here.
std::string line(const std::string& mass, const std::string& v7, const std::string& label) {
    std::string m = mass;
    m.resize(16, ' ');
    return m + "  " + v7 + "  " + label40(label) + "\n";
}

TEST_F(JcampTest, AccurateMassesSortedScaledThresholdedAndTagged) {
    fill_spectrum(*this);
    {
        scratch::dir work{"vistra-jcamp"};
        pending_outputs files;
        write_accuratemass_jdx(list_exact_masses(sp), 1, con, files);
    }
    EXPECT_EQ(out.str(), " open file accuratemass.jdx\n ***********\n write accurate mass...\n"
                         " normalizing m/z\n");
    // Nine of the twelve peaks reach v = 1. The (iso) mark depends only on the listed peak just
    // before: 79.0504 goes without it although 78.0470 has the same formula, because C5H2 stands
    // between them.
    EXPECT_EQ(
        accuratemass_jdx(),
        accurate_head + "##NPOINTS=9\n##PEAK TABLE=(XY..XY) 1\n" +
            line("77.0391", " 500.00", "\"C6H5\"") +
            line("78.0470", "1000.00", "\"C6H6\"") +
            line("78.5000", "  23.50", "\"C5H2\"") +          // breaks the C6H6 run
            line("79.0504", "  65.41", "\"C6H6\"") +
            line("81.0571", "   1.00", "\"C6H6(iso)\"") +     // 80.0537 is not listed
            line("82.0600", "   2.00", "\"C6H6(iso)\"") +
            line("90.0000", "  10.00", "\"C7H7\"") +
            line("91.0000", "   3.00", "\"C7H7(iso)\"") +     // N2 at v 0.5 is not listed
            line("1234.5678", "   5.00", "\"C10H20N5O3Cl2Br1F1S1P1Si1Na1K1He1Co1W1\"") +
            "##END=\n");
}

TEST_F(JcampTest, LabelCutAt40LosesItsClosingQuote) {
    const std::string formula = "C10H20N5O3Cl2Br1F1S1P1Si1Na1K1He1Co1Cu1Zn1";   // 42 characters
    peak("100.0000", "1.000000", formula);
    // The opening quote and 39 characters of the formula fill the 40 columns. As the only peak it
    // is also the base peak, so its value 1 is scaled to 1000.00.
    EXPECT_EQ(accuratemass_jdx(),
              accurate_head + "##NPOINTS=1\n##PEAK TABLE=(XY..XY) 1\n" +
                  "100.0000          1000.00  \"" + formula.substr(0, 39) + "\n" + "##END=\n");
}

TEST_F(JcampTest, ValuesWiderThan16CharactersAreReadWhole) {
    // Cut to 16 characters these would read 1e15 and 5e15.
    peak("50.0000", "100000000000000000000.000000", "P1");
    peak("60.0000", "50000000000000000000.000000", "P2");
    EXPECT_EQ(accuratemass_jdx(),
              accurate_head + "##NPOINTS=2\n##PEAK TABLE=(XY..XY) 1\n" +
                  line("50.0000", "1000.00", "\"P1\"") + line("60.0000", " 500.00", "\"P2\"") +
                  "##END=\n");
}

TEST_F(JcampTest, ZeroAmaxAndEmptyDictionaryListNothing) {
    // With all values 0 there is no largest value to scale by, and the peaks must drop out instead
    // of being divided by 0.
    peak("50.0000", "0.000000", "P1");
    peak("60.0000", "0.000000", "P2");
    EXPECT_EQ(accuratemass_jdx(),
              accurate_head + "##NPOINTS=0\n##PEAK TABLE=(XY..XY) 1\n##END=\n");

    // Only tdict is set up again; the formulas put into mdict above must not bring any peak into
    // the listing.
    sp.tdict.init(1024);
    EXPECT_EQ(accuratemass_jdx(),
              accurate_head + "##NPOINTS=0\n##PEAK TABLE=(XY..XY) 1\n##END=\n");
}

TEST_F(JcampTest, FilesHoldTheirTextsOlderOnesReplacedAndNoTemporaryLeft) {
    scratch::dir work{"vistra-jcamp"};
    peak("77.0391", "500.000000", "C6H5");
    peak("50.0000", "100.000000", "C4H2");
    sp.tmass[50] = 2.0;
    sp.tmass[77] = 4.0;
    norm.tmax = 4.0;
    // The temporary stream is closed at the end of the statement, so the older file is complete on
    // disk before the writers run.
    std::ofstream("accuratemass.jdx") << "older\n";
    std::ofstream("result.jdx") << "older\n";
    pending_outputs files;
    write_result_jdx(sp, norm, con, files);
    // Written with two threads but compared below with the text built with the default arguments,
    // so the bytes must not depend on the thread count.
    write_accuratemass_jdx(list_exact_masses(sp, 2), 2, con, files);
    // The files are read back only after this call, which puts the new contents under the final
    // names.
    files.commit_all();
    EXPECT_EQ(slurp("result.jdx"), result_jdx());
    EXPECT_EQ(slurp("accuratemass.jdx"), accuratemass_jdx());
    // Guards against the comparison above passing with two texts that both lack their peaks.
    EXPECT_NE(slurp("accuratemass.jdx").find("C6H5"), std::string::npos);
    // Counts the directory entries: a temporary left beside the two results would make it three.
    EXPECT_EQ(std::distance(fs::directory_iterator(work.path()), fs::directory_iterator()), 2);
}

}  // namespace
}  // namespace vistra
