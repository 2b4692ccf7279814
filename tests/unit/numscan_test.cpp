// readaa / readl: numbers pulled out of fixed-length text fields.
#include "support/numscan.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

using vistra::readaa;
using vistra::readl;

namespace {

std::string field(const std::string& text, std::size_t n = 80) {
    std::string s = text.substr(0, n);
    s.resize(n, ' ');
    return s;
}

// The mantissa as the scanner builds it: digits accumulated one by one, the fraction scale by
// repeated division, then (b*f + a) * sign. "0.3" is therefore 3*0.1, not the nearest double.
double mantissa(double a, double b, int nfrac, double sign) {
    double f = 1.0;
    for (int i = 0; i < nfrac; ++i) f = f / 10.0;
    return (b * f + a) * sign;
}

bool same_bits(double x, double y) { return std::memcmp(&x, &y, sizeof x) == 0; }

std::string show(const std::vector<double>& v, int count) {
    std::string s;
    for (int i = 0; i < count; ++i) s += std::to_string(v[static_cast<std::size_t>(i)]) + " ";
    return s;
}

struct line_case {
    const char* text;
    std::size_t n;                  // field length
    std::vector<double> expected;   // the numbers, bit for bit
};

TEST(Readl, EdgeCaseTable) {
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<line_case> cases = {
        {"", 80, {}},
        {"12 -3.5 .25", 80, {12.0, -3.5, mantissa(0, 25, 2, 1)}},
        {"0.3", 80, {mantissa(0, 3, 1, 1)}},
        {"1.5E-3", 80, {1.5 * std::pow(10.0, -3.0)}},
        {"1.5D+02", 80, {150.0}},
        {"2.0E2x", 80, {200.0}},
        {"1e-3", 80, {1.0}},                       // lower-case e is no exponent letter
        {"7 E3", 80, {7.0, 3.0}},
        {"2E1-1", 80, {2.0 * std::pow(10.0, -11.0)}},
        {"1.5E3-", 80, {1.5 * std::pow(10.0, -3.0)}},   // the minus sign may trail
        {"-", 80, {}},
        {"- 5", 80, {5.0}},
        {"--5", 80, {-5.0}},
        {"+5", 80, {5.0}},
        {"5-3", 80, {5.0}},
        {"1,2", 80, {1.0}},
        {"abc12def 7", 80, {12.0, 7.0}},
        {"m/z=12.5", 80, {12.5}},
        {"a. b", 80, {0.0}},
        {"-.", 80, {-0.0}},
        {"-.5", 80, {-0.5}},
        {"1.2.3", 80, {mantissa(1, 2, 1, 1)}},
        {"12345678901", 80, {1234567890.0}},
        {"0.123456789012", 80, {mantissa(0, 1234567890, 10, 1)}},
        {"99999999999.99", 80, {9999999999.0}},    // integer part cut, fraction never reached
        {"1 2", 3, {1.0}},                          // no number begins in the last column
        {"1E999", 80, {inf}},
        {"1E-999", 80, {0.0}},
        {"1.5E", 4, {1.5}},                         // exponent letter in the last column
        {"3E 4", 80, {3.0, 4.0}},                   // empty exponent: factor 1
        {"  0042", 80, {42.0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("'") + c.text + "' n=" + std::to_string(c.n));
        std::string line = field(c.text, c.n);
        std::vector<double> values(100, -1.0);
        int count = -1;
        readl(line, values, count);
        ASSERT_EQ(count, static_cast<int>(c.expected.size())) << show(values, count);
        for (std::size_t i = 0; i < c.expected.size(); ++i)
            EXPECT_TRUE(same_bits(values[i], c.expected[i]))
                << "value " << i + 1 << ": " << values[i] << " expected " << c.expected[i];
        EXPECT_TRUE(same_bits(values[c.expected.size()], 0.0)) << "no 0.0 after the last number";
    }
}

TEST(Readaa, ColumnsOfFirstAndLast) {
    struct col_case {
        std::string text;
        int start;
        double value;
        int first, last;
    };
    const std::vector<col_case> cases = {
        {field("7 E3"), 1, 7.0, 1, 2},
        {field("7 E3"), 2, 3.0, 4, 5},
        {field("  -3.5x y"), 1, -3.5, 3, 8},
        {field("2E1-1 9"), 1, 2e-11, 1, 6},
        {std::string(78, ' ') + "12", 1, 12.0, 79, 80},   // runs to the last column
        {std::string(78, ' ') + "12", 80, 0.0, 0, 0},     // and nothing follows it
        {"1.5E", 1, 1.5, 1, 4},
        {"1.5E7", 1, 1.5e7, 1, 5},
        {field("abc"), 1, 0.0, 0, 0},
        {field("5"), 81, 0.0, 0, 0},                      // start beyond the field
        {field("5"), 0, 5.0, 1, 2},                       // start before column 1 counts from 1
        {"", 1, 0.0, 0, 0},
        {"9", 1, 0.0, 0, 0},                              // length 1: only the last column
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("'" + c.text + "' start=" + std::to_string(c.start));
        int first = -1, last = -1;
        double v = readaa(c.text, c.start, first, last);
        EXPECT_DOUBLE_EQ(v, c.value);
        EXPECT_EQ(first, c.first);
        EXPECT_EQ(last, c.last);
    }
}

TEST(Readl, GrowsValuesAndNeverShrinks) {
    std::string line;
    for (int i = 1; i <= 40; ++i) line += std::to_string(i % 10) + " ";
    std::vector<double> values;
    int count = 0;
    readl(line, values, count);
    ASSERT_EQ(count, 40);
    ASSERT_GE(values.size(), 41u);
    for (int i = 0; i < 40; ++i) EXPECT_EQ(values[static_cast<std::size_t>(i)], (i + 1) % 10);
    EXPECT_EQ(values[40], 0.0);

    std::vector<double> big(100, 7.0);
    readl(field(""), big, count);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(big.size(), 100u);
    EXPECT_EQ(big[0], 0.0);
    EXPECT_EQ(big[1], 7.0);   // beyond count+1 nothing is touched
}

}  // namespace
