// The 100 % reference, the plot range and the console table, on counts filled in directly.
#include "output/normalise.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>

namespace vistra {
namespace {

const std::string header = " mass % intensity  counts   Int. exptl\n";

struct NormaliseTest : ::testing::Test {
    settings cfg;
    spectrum sp;
    measured_spectrum exp;
    std::ostringstream out, err;
    console con{out, err};

    normalisation run() { return normalise(cfg, sp, exp, con); }
};

TEST_F(NormaliseTest, TableRowsBesideTheLastMeasuredPeakOfEachRow) {
    cfg.print_tab = true;
    sp.tmass[9] = 500.0;     // below the lower limit: neither reference nor row
    sp.tmass[41] = 12.7;
    sp.tmass[57] = 123.9;
    sp.tmass[300] = 0.5;
    exp.maxy = 9.99;
    exp.iexp = {{41.9, 999.0}, {57.2, 40.0}, {60.5, 70.0}, {57.8, 10.0}};
    exp.mz_exp_max = 60;
    const normalisation n = run();

    EXPECT_EQ(n.tmax, 123.9);
    EXPECT_EQ(n.mz_last, 300);
    EXPECT_EQ(n.mz_hi, 300);
    // 12.7/123.9 = 10.25 %, count 12; 999/9.99 = 100; row 57 takes the later peak 10 -> 1.00;
    // 0.5/123.9 = 0.40 %; the peak at 60.5 has no count and so no row.
    EXPECT_EQ(out.str(), " Theoretical counts in 100 % signal: 123\n" + header +
                             "      41   10.25      12  100.00\n"
                             "      57  100.00     123    1.00\n"
                             "     300    0.40       0    0.00\n");
    EXPECT_EQ(err.str(), "");
}

TEST_F(NormaliseTest, WithoutPrintOptionOnlyTheCountsLine) {
    sp.tmass[41] = 12.7;
    exp.iexp = {{41.0, 5.0}};
    run();
    EXPECT_EQ(out.str(), " Theoretical counts in 100 % signal: 12\n");
}

TEST_F(NormaliseTest, RaisingTheLowerLimitRescalesToTheLargestCountAboveIt) {
    cfg.print_tab = true;
    cfg.mz_min = 100;
    sp.tmass[57] = 123.9;
    sp.tmass[300] = 0.5;
    const normalisation n = run();
    EXPECT_EQ(n.tmax, 0.5);
    EXPECT_EQ(out.str(), " Theoretical counts in 100 % signal: 0\n" + header +
                             "     300  100.00       0    0.00\n");
    EXPECT_DOUBLE_EQ(relative_intensity(sp.tmass, n.tmax, 57), 100.0 * 123.9 / 0.5);   // still defined
}

TEST_F(NormaliseTest, MeasuredMaximumAboveTheTheoreticalEndSetsThePlotRange) {
    sp.tmass[250] = 1.0;
    exp.mz_exp_max = 301;
    const normalisation n = run();
    EXPECT_EQ(n.mz_last, 250);
    EXPECT_EQ(n.mz_hi, 301);
}

TEST_F(NormaliseTest, EmptyRangeGivesZeroReferenceAndFiniteZeroIntensities) {
    cfg.print_tab = true;
    sp.tmass[5] = 3.0;   // below the limit only
    const normalisation n = run();
    EXPECT_EQ(n.tmax, 0.0);
    EXPECT_EQ(n.mz_last, 0);
    EXPECT_EQ(n.mz_hi, 0);
    EXPECT_EQ(out.str(), " Theoretical counts in 100 % signal: 0\n" + header);
    EXPECT_EQ(relative_intensity(sp.tmass, n.tmax, 5), 0.0);    // 3/0 has no finite value
    EXPECT_EQ(relative_intensity(sp.tmass, n.tmax, 41), 0.0);   // 0/0 neither
}

TEST_F(NormaliseTest, LowerLimitsOutsideTheMassRange) {
    struct limit_case { int mz_min; double tmax; int mz_last; };
    for (const limit_case c : {limit_case{0, 7.0, 10000}, limit_case{-5, 7.0, 10000},
                               limit_case{10000, 2.0, 10000}, limit_case{10001, 0.0, 0}}) {
        SCOPED_TRACE(c.mz_min);
        cfg.mz_min = c.mz_min;
        sp.tmass[1] = 7.0;
        sp.tmass[10000] = 2.0;
        const normalisation n = run();
        EXPECT_EQ(n.tmax, c.tmax);
        EXPECT_EQ(n.mz_last, c.mz_last);
    }
}

TEST_F(NormaliseTest, NanCountIsNeverTheReference) {
    // Wherever the NaN stands (first in the range, before or after the largest count), the
    // largest real count is the 100 % reference and the NaN mass still ends the range.
    struct nan_case { int nan_at; int mz_last; };
    for (const nan_case c : {nan_case{10, 300}, nan_case{41, 300}, nan_case{100, 300},
                             nan_case{400, 400}}) {
        SCOPED_TRACE(c.nan_at);
        spectrum s;
        s.tmass[static_cast<std::size_t>(c.nan_at)] = std::numeric_limits<double>::quiet_NaN();
        s.tmass[41] = 12.5;
        s.tmass[57] = 50.0;
        s.tmass[300] = 0.5;
        std::ostringstream o;
        console con2(o, err);
        const normalisation n = normalise(cfg, s, exp, con2);
        EXPECT_EQ(n.tmax, 50.0);
        EXPECT_EQ(n.mz_last, c.mz_last);
        EXPECT_EQ(o.str(), " Theoretical counts in 100 % signal: 50\n");
        EXPECT_EQ(relative_intensity(s.tmass, n.tmax, 41), 25.0);
    }
    // A NaN at the lower limit with nothing else above it: no reference at all.
    cfg.mz_min = 41;
    spectrum s;
    s.tmass[41] = std::numeric_limits<double>::quiet_NaN();
    const normalisation n = normalise(cfg, s, exp, con);
    EXPECT_EQ(n.tmax, 0.0);
    EXPECT_EQ(n.mz_last, 41);
}

TEST_F(NormaliseTest, OutOfRangeMassesHaveNoIntensity) {
    EXPECT_EQ(relative_intensity(sp.tmass, 1.0, 0), 0.0);
    EXPECT_EQ(relative_intensity(sp.tmass, 1.0, -3), 0.0);
    EXPECT_EQ(relative_intensity(sp.tmass, 1.0, max_mz + 1), 0.0);
}

TEST_F(NormaliseTest, HugeCountsFillTheirColumnsWithAsterisks) {
    cfg.print_tab = true;
    sp.tmass[20] = 1e300;
    exp.iexp = {{20.5, std::nan("")}, {std::nan(""), 5.0}, {1e300, 5.0}, {-3.0, 5.0}};
    run();
    const std::string table = out.str().substr(out.str().find(header) + header.size());
    EXPECT_EQ(table.substr(0, 24), "      20  100.00********");
    EXPECT_EQ(table.size(), 33u);   // one row of 32 columns; the odd peaks did not crash it
}

}  // namespace
}  // namespace vistra
