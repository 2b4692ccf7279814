// 128-bit reals from and to text: free-form reads, fixed-point texts that read back exactly.
#include "support/quadtext.hpp"

#include <gtest/gtest.h>

#include <quadmath.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

using vistra::quad;
using vistra::quad_fixed;
using vistra::quad_fixed_field;
using vistra::quad_from_fixed;
using vistra::read_quad;

namespace {

std::string qtext(quad v) {
    char buf[64];
    quadmath_snprintf(buf, sizeof buf, "%.36Qg", v);
    return buf;
}

TEST(ReadQuad, AcceptedForms) {
    struct c_t { const char* text; quad value; };
    const std::vector<c_t> cases = {
        {"1.5", 1.5Q},
        {"   1.5   ", 1.5Q},
        {",, 3,4", 3},
        {"-7", -7},
        {"+.5", 0.5Q},
        {"5.", 5},
        {"1.5D3", 1500},
        {"1.5d3", 1500},
        {"2E-2", 2.0Q / 100},
        {"2e+2", 200},
        {"12 34", 12},
        {"1,2", 1},
        {"\t8\n", 8},
        {"0.1", 1.0Q / 10},   // read in quad precision, not through a double
        {"        123.4567", 1234567.0Q / 10000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("'") + c.text + "'");
        bool ok = false;
        quad v = read_quad(c.text, ok);
        EXPECT_TRUE(ok);
        EXPECT_TRUE(v == c.value) << qtext(v) << " expected " << qtext(c.value);
    }
    bool ok = false;
    EXPECT_FALSE(read_quad("0.1", ok) == static_cast<quad>(0.1));
}

TEST(ReadQuad, NotANumber) {
    for (const char* t : {"", "   ", ",,", "abc", "1.5x", "1.5E", "1.5E+", ".", "-", "+", "E5", "1.2.3",
                          "0x10", "1e5e", "--1", "*******"}) {
        SCOPED_TRACE(std::string("'") + t + "'");
        bool ok = true;
        quad v = read_quad(t, ok);
        EXPECT_FALSE(ok);
        EXPECT_TRUE(v == 0);
    }
}

TEST(ReadQuad, NonFiniteWords) {
    bool ok = false;
    EXPECT_TRUE(isinfq(read_quad("Infinity", ok)));
    EXPECT_TRUE(ok);
    EXPECT_TRUE(read_quad("-inf", ok) < 0);
    EXPECT_TRUE(ok);
    EXPECT_TRUE(isnanq(read_quad("NaN", ok)));
    EXPECT_TRUE(ok);
}

TEST(QuadFixed, LayoutRoundingAndAsterisks) {
    EXPECT_EQ(quad_fixed(123.4567Q, 16, 4), "        123.4567");
    EXPECT_EQ(quad_fixed(0.5Q, 16, 6), "        0.500000");
    EXPECT_EQ(quad_fixed(-2.0Q / 3, 10, 6), " -0.666667");
    EXPECT_EQ(quad_fixed(12.00005Q + 1e-20Q, 8, 4), " 12.0001");
    EXPECT_EQ(quad_fixed_field(0.5Q, 16, 6), "        0.500000");
    // 10^9 and more does not fit 16 columns with 6 decimals: written whole, or starred on display.
    EXPECT_EQ(quad_fixed(1234567890.5Q, 16, 6), "1234567890.500000");
    EXPECT_EQ(quad_fixed_field(1234567890.5Q, 16, 6), "****************");
    EXPECT_EQ(quad_fixed(999999999.9999994Q, 16, 6), "999999999.999999");
}

TEST(QuadFixed, WideValuesReadBackExactly) {
    // Values with at most six decimals that are exact in binary (multiples of 1/64): the text
    // must carry every digit so that the sum read back is the sum written.
    const std::vector<quad> values = {1e9Q, 1e9Q + 0.015625Q, 123456789012345.984375Q, 1e20Q + 0.5Q,
                                      -98765432109.125Q, 0.015625Q, 7};
    for (quad v : values) {
        std::string s = quad_fixed(v, 16, 6);
        SCOPED_TRACE(s);
        EXPECT_EQ(s.find('*'), std::string::npos);
        EXPECT_GE(s.size(), 16u);
        bool ok = false;
        quad back = read_quad(s, ok);
        EXPECT_TRUE(ok);
        EXPECT_TRUE(back == v) << qtext(back);
    }
}

// What quadmath_snprintf itself writes, the reference of the fixed-point texts.
std::string printf_fixed(quad v, int w, int d) {
    char buf[256];
    const int n = quadmath_snprintf(buf, sizeof buf, "%*.*Qf", w, d, v);
    return n >= 0 && n < static_cast<int>(sizeof buf) ? std::string(buf, static_cast<std::size_t>(n))
                                                     : std::string("(too long)");
}

TEST(QuadFixed, SameBytesAsQuadmathForEveryDecimalCount) {
    // Random values over many magnitudes, values a hair beside decimal ties and exact binary
    // halves (true ties, which round to even), signed zeros, the special values.
    std::uint64_t x = 88172645463325252ULL;
    auto next = [&x] {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        return x;
    };
    std::vector<quad> values = {0, -0.0Q, 0.5Q, 1.5Q, 2.5Q, -0.5Q, 0.125Q, 0.375Q, 1e16Q, 1e17Q,
                                99999999999999999.5Q, 1e30Q, -1e30Q, nanq(""), 1 / 0.0Q, -1 / 0.0Q};
    for (int i = 0; i < 5000; ++i) {
        const quad m = static_cast<quad>(static_cast<long long>(next() % 4000000000000ULL) -
                                         2000000000000LL);
        const int scale = static_cast<int>(next() % 18);
        quad p = 1;
        for (int k = 0; k < scale; ++k) p *= 10;
        values.push_back(m / p);
        values.push_back(nextafterq((2 * m + 1) / 128, 1));
        values.push_back(nextafterq((2 * m + 1) / 128, -1));
        values.push_back((2 * m + 1) / 256);
    }
    for (int d = 0; d <= 10; ++d)
        for (int w : {0, 7, 16})
            for (quad v : values) {
                ASSERT_EQ(quad_fixed(v, w, d), printf_fixed(v, w, d)) << qtext(v) << " d=" << d;
                const std::string field = quad_fixed_field(v, w, d);
                const std::string full = printf_fixed(v, w, d);
                ASSERT_EQ(field, static_cast<int>(full.size()) > w ? std::string(w, '*') : full);
            }
}

TEST(QuadFromFixed, SameBitsAsQuadDivision) {
    // Every decimal count, integers over the whole 64-bit range, exact quotients and halves.
    std::uint64_t x = 0x9e3779b97f4a7c15ULL;
    std::vector<std::uint64_t> ns = {0,       1,          2,  5,  9,          10,
                                     999999,  1000000,    20, 40, 1000000000, 1000001,
                                     ~0ULL,   1ULL << 63, (1ULL << 53) + 1,   99999999999999999ULL};
    for (int i = 0; i < 200000; ++i) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        ns.push_back(x >> (x % 64));
    }
    for (int d = 0; d <= 9; ++d) {
        quad p = 1;
        for (int k = 0; k < d; ++k) p *= 10;
        for (std::uint64_t n : ns) {
            const quad want = static_cast<quad>(n) / p, got = quad_from_fixed(n, d);
            ASSERT_EQ(std::memcmp(&want, &got, sizeof want), 0) << n << " / 10^" << d;
        }
    }
}

}  // namespace
