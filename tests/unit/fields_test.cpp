// Fixed-width fields and free-format console lines.
#include "support/fields.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

namespace fields = vistra::fields;

namespace {

// Checks the text layout helpers in fields, mostly against literal strings. Integers and
// fixed-point numbers run through tables of value, width and expected text, and the rounding of
// fixed_field_full is also compared with snprintf over a large generated set. The append forms are
// checked against the plain ones. Compact numbers are parsed back to the value they came from, and
// free_line is tested by chaining items and reading str().
const double nan_v = std::numeric_limits<double>::quiet_NaN();
const double inf_v = std::numeric_limits<double>::infinity();

TEST(IntField, RightJustifiedOrAsterisks) {
    struct c_t { long long v; int w; const char* full; const char* field; };
    const std::vector<c_t> cases = {
        {42, 5, "   42", "   42"},
        {-42, 3, "-42", "-42"},
        {1234, 3, "1234", "***"},
        {-5, 1, "-5", "*"},
        {0, 1, "0", "0"},
        {9223372036854775807LL, 4, "9223372036854775807", "****"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.v) + " w=" + std::to_string(c.w));
        EXPECT_EQ(fields::int_field(c.v, c.w), c.field);
        // Both forms agree while the number fits: 42 in width 5 is "   42" in each. They part when
        // it is too long: 1234 in width 3 becomes "***" in the field form and stays "1234" in the
        // full form.
        EXPECT_EQ(fields::int_field_full(c.v, c.w), c.full);
    }
}

// Infinity is shortened before it is given up. The long word takes 8 columns, or 9 with a minus
// sign, and the short one 3 or 4. So minus infinity is "-Infinity" in 9 columns, "    -Inf" in 8
// and "***" in 3.
TEST(FixedField, RoundingWidthAndAsterisks) {
    struct c_t { double v; int w, d; const char* field; };
    const std::vector<c_t> cases = {
        {3.14159, 8, 3, "   3.142"},
        {-3.14159, 6, 3, "-3.142"},
        {2.0, 4, 0, "   2"},
        {999.96, 6, 1, "1000.0"},     // rounding carries into a new digit, still fits
        {9999.96, 6, 1, "******"},    // ... and here it no longer fits
        {0.000049, 8, 4, "  0.0000"},
        {123456.0, 5, 0, "*****"},
        {1e300, 10, 2, "**********"},
        {nan_v, 8, 2, "     NaN"},
        {nan_v, 3, 0, "NaN"},
        {nan_v, 2, 0, "**"},
        {inf_v, 10, 3, "  Infinity"},
        {inf_v, 8, 3, "Infinity"},
        {inf_v, 7, 3, "    Inf"},
        {inf_v, 2, 0, "**"},
        {-inf_v, 9, 3, "-Infinity"},
        {-inf_v, 8, 3, "    -Inf"},
        {-inf_v, 3, 3, "***"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.v) + " w=" + std::to_string(c.w) + " d=" + std::to_string(c.d));
        std::string f = fields::fixed_field(c.v, c.w, c.d);
        EXPECT_EQ(f, c.field);
        EXPECT_EQ(f.size(), static_cast<std::size_t>(c.w));
        std::string line = "x";
        fields::append_fixed_field(line, c.v, c.w, c.d);
        EXPECT_EQ(line, std::string("x") + c.field);
    }
}

TEST(FixedField, DigitsAreThoseOfPrintf) {
    // Exact decimal ties (binary fractions ending in 5 at the first dropped place) round to
    // even, negative zero keeps its sign, and values in every range of magnitudes, each against
    // the C library's own "%.*f".
    std::vector<double> values = {0.0, -0.0, 0.03125, 0.09375, 2.5, 3.5, 0.5, 1.5, 1.00005,
                                  5e-5, 4.9999999999999996e-5, 12345.67895, 0.1, 1e-320, 1e22};
    std::uint64_t x = 88172645463325252ull;
    for (int i = 0; i < 50000; ++i) {
        // These three shifts are a xorshift step: a nonzero x stays nonzero, and the fixed start
        // gives the same values on every run, so a failure can be repeated.
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        // x >> 11 leaves 53 bits, which a double holds exactly. Dividing by 2^0 up to 2^89 then
        // spreads the magnitudes without any rounding.
        values.push_back(std::ldexp(static_cast<double>(x >> 11), -static_cast<int>(x % 90)));
        // With x % 4000000 equal to 64 the value is 0.125, halfway between 0.12 and 0.13 at d = 2,
        // and must print as 0.12, the even choice.
        values.push_back(static_cast<double>(x % 4000000) * 0x1p-9);   // many exact ties
    }
    for (double v : values)
        for (double s : {v, -v})
            for (int d : {0, 2, 4, 6, 9}) {
                // The longest text here is -1e22 with nine decimals, 34 characters, so snprintf
                // never cuts the wanted string.
                char want[512];
                std::snprintf(want, sizeof want, "%20.*f", d, s);
                ASSERT_EQ(fields::fixed_field_full(s, 20, d), want) << s << " d=" << d;
                std::string appended;
                fields::append_fixed_field(appended, s, 20, d);
                ASSERT_EQ(appended, fields::fixed_field(s, 20, d)) << s << " d=" << d;
            }
}

TEST(FixedField, FullFormKeepsEveryDigit) {
    EXPECT_EQ(fields::fixed_field_full(1234567.891, 8, 2), "1234567.89");
    EXPECT_EQ(fields::fixed_field_full(1.5, 8, 2), "    1.50");
    EXPECT_EQ(fields::fixed_field_full(nan_v, 5, 2), "  NaN");
    // Even the full form takes the short spelling when the long one is wider than the field:
    // "-Infinity" needs 9 columns and only 4 are given.
    EXPECT_EQ(fields::fixed_field_full(-inf_v, 4, 2), "-Inf");
    // A very wide value is written whole and reads back.
    EXPECT_EQ(fields::fixed_field_full(std::ldexp(1.0, 70), 16, 6), "1180591620717411303424.000000");
    std::string big = fields::fixed_field_full(1e200, 16, 6);
    EXPECT_GT(big.size(), 200u);
    EXPECT_EQ(std::strtod(big.c_str(), nullptr), 1e200);
}

TEST(TextField, CutAndPad) {
    EXPECT_EQ(fields::text_field("abcdef", 3), "abc");
    EXPECT_EQ(fields::text_field("ab", 4), "ab  ");
    EXPECT_EQ(fields::text_field("", 2), "  ");
    EXPECT_EQ(fields::text_field("x", 0), "");
    // Appended: the same field after what the line holds already.
    const std::pair<std::string, int> appended[] = {{"abcdef", 3}, {"ab", 4}, {"", 2}, {"x", 0}, {"x", -1}};
    for (const auto& [text, w] : appended) {
        std::string line = "12|";
        fields::append_text_field(line, text, w);
        EXPECT_EQ(line, "12|" + fields::text_field(text, w)) << text << " in " << w;
    }
    EXPECT_EQ(fields::trim_right("ab  "), "ab");
    EXPECT_EQ(fields::trim_right(" a b "), " a b");
    EXPECT_EQ(fields::trim_right("   "), "");
    EXPECT_EQ(fields::trim_right(""), "");
}

TEST(Compact, ShortestTextThatReadsBack) {
    EXPECT_EQ(fields::compact(12.0), "12");
    EXPECT_EQ(fields::compact(-2.5), "-2.5");
    EXPECT_EQ(fields::compact(0.1), "0.1");
    EXPECT_EQ(fields::compact(0.1f), "0.1");   // the float, not its widened double
    EXPECT_EQ(fields::compact(nan_v), "NaN");
    EXPECT_EQ(fields::compact(inf_v), "Infinity");
    EXPECT_EQ(fields::compact(-inf_v), "-Infinity");
    EXPECT_EQ(fields::compact(std::numeric_limits<float>::infinity()), "Infinity");
    EXPECT_EQ(fields::compact(-17LL), "-17");
    EXPECT_EQ(fields::compact(3), "3");
    for (double v : {1.0 / 3.0, 0.3, 1e21, 123456789.123, 5e-324, -1.7976931348623157e308, 0.001}) {
        std::string s = fields::compact(v);
        EXPECT_EQ(std::strtod(s.c_str(), nullptr), v) << s;
        EXPECT_EQ(s.find(' '), std::string::npos);
    }
    for (float v : {1.0f / 3.0f, 0.01f, 3.4e38f, 1.01f}) {
        std::string s = fields::compact(v);
        // strtof is needed here: strtod would read "0.01" as the double nearest to 0.01, which
        // differs from 0.01f widened to double, and the comparison would fail.
        EXPECT_EQ(std::strtof(s.c_str(), nullptr), v) << s;
        EXPECT_LE(s.size(), 15u) << s;   // float digits, not double ones
    }
}

TEST(FreeLine, Forms) {
    EXPECT_EQ(fields::free_line().str(), "");
    EXPECT_EQ(fields::free_line().text("Reading exp.dat ...").str(), " Reading exp.dat ...");
    EXPECT_EQ(fields::free_line().text("ab").text("cd  ").text("ef").str(), " abcd  ef");
    // Two blanks: one opens the line, the other belongs to the number. A text as first item gets
    // only the opening one.
    EXPECT_EQ(fields::free_line().num(5).str(), "  5");
    EXPECT_EQ(fields::free_line().num(1).num(2.5).num(0.5f).str(), "  1 2.5 0.5");
    // A number is never glued to the words after it; a text that brings its own blank keeps it.
    EXPECT_EQ(fields::free_line().text("Only m/z values greater than").num(20).text("are considered").str(),
              " Only m/z values greater than 20 are considered");
    // " fragments with " brings its own blank, so none is added after the 5. The 7 still adds one
    // although the text before it ends in a blank, hence the two blanks there.
    EXPECT_EQ(fields::free_line().num(5).text(" fragments with ").num(7).text(" atoms max.").str(),
              "  5 fragments with  7 atoms max.");
    EXPECT_EQ(fields::free_line().text("x").num(-1.0).str(), " x -1");
    EXPECT_EQ(fields::free_line().text("").str(), " ");   // a text item, even an empty one
}

}  // namespace
