// The 100 % reference, the plot range and the console table, on counts filled in directly.
#include "output/normalise.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "support/fields.hpp"

namespace vistra {
namespace {

std::string counts_line(long long n) {
    return fields::free_line().text("Theoretical counts in 100 % signal:").num(n).str() + "\n";
}
const std::string header = " mass % intensity  counts   Int. exptl\n";

struct normalise_test : ::testing::Test {
    run_state rs;
    std::ostringstream out;
    void SetUp() override { rs.out = &out; }
};

TEST_F(normalise_test, table_rows_beside_the_last_measured_peak_of_each_row) {
    rs.print_tab = true;
    rs.tmass[9] = 500.0;     // below the lower limit: neither reference nor row
    rs.tmass[41] = 12.7;
    rs.tmass[57] = 123.9;
    rs.tmass[300] = 0.5;
    rs.maxy = 9.99;
    rs.iexp = {{41.9, 999.0}, {57.2, 40.0}, {60.5, 70.0}, {57.8, 10.0}};
    rs.mz_exp_max = 60;
    normalise(rs);

    EXPECT_EQ(rs.tmax, 123.9);
    EXPECT_EQ(rs.mz_last, 300);
    EXPECT_EQ(rs.mz_hi, 300);
    // 12.7/123.9 = 10.25 %, count 12; 999/9.99 = 100; row 57 takes the later peak 10 -> 1.00;
    // 0.5/123.9 = 0.40 %; the peak at 60.5 has no count and so no row.
    EXPECT_EQ(out.str(), counts_line(123) + header +
                             "      41   10.25      12  100.00\n"
                             "      57  100.00     123    1.00\n"
                             "     300    0.40       0    0.00\n");
}

TEST_F(normalise_test, without_print_option_only_the_counts_line) {
    rs.tmass[41] = 12.7;
    rs.iexp = {{41.0, 5.0}};
    normalise(rs);
    EXPECT_EQ(out.str(), counts_line(12));
}

TEST_F(normalise_test, raising_the_lower_limit_rescales_to_the_largest_count_above_it) {
    rs.print_tab = true;
    rs.mz_min = 100;
    rs.tmass[57] = 123.9;
    rs.tmass[300] = 0.5;
    normalise(rs);
    EXPECT_EQ(rs.tmax, 0.5);
    EXPECT_EQ(out.str(), counts_line(0) + header + "     300  100.00       0    0.00\n");
    EXPECT_DOUBLE_EQ(relative_intensity(rs, 57), 100.0 * 123.9 / 0.5);   // still defined
}

TEST_F(normalise_test, measured_maximum_above_the_theoretical_end_sets_the_plot_range) {
    rs.tmass[250] = 1.0;
    rs.mz_exp_max = 301;
    normalise(rs);
    EXPECT_EQ(rs.mz_last, 250);
    EXPECT_EQ(rs.mz_hi, 301);
}

TEST_F(normalise_test, empty_range_gives_zero_reference_and_finite_zero_intensities) {
    rs.print_tab = true;
    rs.tmass[5] = 3.0;   // below the limit only
    normalise(rs);
    EXPECT_EQ(rs.tmax, 0.0);
    EXPECT_EQ(rs.mz_last, 0);
    EXPECT_EQ(rs.mz_hi, 0);
    EXPECT_EQ(out.str(), counts_line(0) + header);
    EXPECT_EQ(relative_intensity(rs, 5), 0.0);    // 3/0 has no finite value
    EXPECT_EQ(relative_intensity(rs, 41), 0.0);   // 0/0 neither
}

TEST_F(normalise_test, lower_limits_outside_the_mass_range) {
    struct limit_case { int mz_min; double tmax; int mz_last; };
    for (const limit_case c : {limit_case{0, 7.0, 10000}, limit_case{-5, 7.0, 10000},
                               limit_case{10000, 2.0, 10000}, limit_case{10001, 0.0, 0}}) {
        SCOPED_TRACE(c.mz_min);
        run_state r;
        std::ostringstream o;
        r.out = &o;
        r.mz_min = c.mz_min;
        r.tmass[1] = 7.0;
        r.tmass[10000] = 2.0;
        normalise(r);
        EXPECT_EQ(r.tmax, c.tmax);
        EXPECT_EQ(r.mz_last, c.mz_last);
    }
}

TEST_F(normalise_test, out_of_range_masses_have_no_intensity) {
    rs.tmax = 1.0;
    EXPECT_EQ(relative_intensity(rs, 0), 0.0);
    EXPECT_EQ(relative_intensity(rs, -3), 0.0);
    EXPECT_EQ(relative_intensity(rs, max_mz + 1), 0.0);
}

TEST_F(normalise_test, huge_counts_fill_their_columns_with_asterisks) {
    rs.print_tab = true;
    rs.tmass[20] = 1e300;
    rs.iexp = {{20.5, std::nan("")}, {std::nan(""), 5.0}, {1e300, 5.0}, {-3.0, 5.0}};
    normalise(rs);
    const std::string table = out.str().substr(out.str().find(header) + header.size());
    EXPECT_EQ(table.substr(0, 24), "      20  100.00********");
    EXPECT_EQ(table.size(), 33u);   // one row of 32 columns; the odd peaks did not crash it
}

}  // namespace
}  // namespace vistra
