// The six-decimal texts of the exact-mass sums: the texts against quadmath's, the integer sums
// against the quad operators', and the values read back.
#include "spectrum/sixdec.hpp"

#include <gtest/gtest.h>
#include <quadmath.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "support/hashdict.hpp"
#include "support/normdraw.hpp"
#include "support/quadtext.hpp"

using namespace vistra;

namespace {

bool same_bits(quad a, quad b) { return std::memcmp(&a, &b, sizeof a) == 0; }

std::string qtext(quad v) {
    char buf[128];
    quadmath_snprintf(buf, sizeof buf, "%.40Qe", v);
    return buf;
}

TEST(SixdecText, DecimalTiesRoundToEven) {
    // Exact binary values whose 6th decimal is followed by exactly 5: k/128 for odd k.
    EXPECT_EQ(sixdec_text(1.0Q / 128), "        0.007812");
    EXPECT_EQ(sixdec_text(3.0Q / 128), "        0.023438");
    EXPECT_EQ(sixdec_text(-5.0Q / 128), "       -0.039062");
    EXPECT_EQ(sixdec_text(1001.0Q / 128), "        7.820312");
}

TEST(SixdecText, SignsZeroAndWidth) {
    EXPECT_EQ(sixdec_text(0.5Q), "        0.500000");
    EXPECT_EQ(sixdec_text(-0.0Q), "       -0.000000");
    EXPECT_EQ(sixdec_text(-1.0e-9Q), "       -0.000000");
    EXPECT_EQ(sixdec_text(4.0e-7Q), "        0.000000");
    EXPECT_EQ(sixdec_text(99999999.9999994Q), " 99999999.999999");
    EXPECT_EQ(sixdec_text(999999999.5Q), "999999999.500000");
    // 10^9 and more no longer fit 16 columns: written whole, never asterisks
    EXPECT_EQ(sixdec_text(1234567890.25Q), "1234567890.250000");
    EXPECT_EQ(sixdec_text(-123456789.0Q), "-123456789.000000");
    EXPECT_EQ(sixdec_text(1.0e20Q), "100000000000000000000.000000");
}

TEST(SixdecText, SameBytesAsQuadmath) {
    std::mt19937_64 gen(7);
    std::uniform_int_distribution<long long> mill(-2000000000000LL, 2000000000000LL);
    std::uniform_int_distribution<int> small(0, 100000);
    const quad weights[] = {0.5Q, 0.125Q, 0.0625Q, -0.3Q, 1.0e6Q, 3.0e9Q, 1.0Q / 3, 0.01Q, -0.125Q};
    std::vector<quad> values = {0, -0.0Q, 1.0e-30Q, 0.0000005Q, 0.0000015Q, 2.5e-6Q, 1.0e9Q,
                                -1.0e8Q, 1.0e17Q, 1.0e16Q, 9.99999999999999e16Q, 1.0e30Q,
                                -1.0e30Q};
    for (int i = 0; i < 20000; ++i) {
        // millionths read back, weighted as the accumulator does, plus near and exact halves
        quad m = static_cast<quad>(mill(gen)) / 1000000.0Q;
        quad c = static_cast<quad>(small(gen)) * 20 / 1000000.0Q;
        quad w = weights[i % 9];
        values.push_back(m);
        values.push_back(c * w);
        values.push_back(m + c * w);
        values.push_back((static_cast<quad>(mill(gen)) + 0.5Q) / 1000000.0Q);
        values.push_back(static_cast<quad>(2 * mill(gen) + 1) / 128);
        values.push_back(nextafterq(static_cast<quad>(2 * small(gen) + 1) / 128, 1));
        values.push_back(nextafterq(static_cast<quad>(2 * small(gen) + 1) / 128, -1));
    }
    for (quad v : values) {
        char buf[128];
        quadmath_snprintf(buf, sizeof buf, "%16.6Qf", v);
        ASSERT_EQ(sixdec_text(v), std::string(buf)) << qtext(v);
        ASSERT_TRUE(same_bits(sixdec_stored(v), sixdec_value(sixdec_text(v)))) << qtext(v);
    }
}

// What the quad operators make of n millionths read back plus c millionths x w, rounded to
// millionths; fresh: no sum before, the product alone.
bool quad_sum_millionths(bool fresh, std::uint64_t n, std::uint64_t c, double w, bool& neg,
                         std::uint64_t& m) {
    const quad p = quad_from_fixed(c, 6) * static_cast<quad>(w);
    return sixdec_round(fresh ? p : quad_from_fixed(n, 6) + p, neg, m);
}

// Wherever the integer sum answers, it is the quad operators' to the last millionth, fresh or
// not (no sum yet counts as 0 millionths).
void expect_sixdec_add_exact(std::uint64_t n, std::uint64_t c, double w) {
    std::uint64_t got = 12345;
    if (!sixdec_add(n, c, w, got)) {
        EXPECT_EQ(got, 12345u) << "left untouched";
        return;
    }
    for (bool fresh : {false, true}) {
        if (fresh && n != 0) continue;
        bool neg = true;
        std::uint64_t want = 0;
        ASSERT_TRUE(quad_sum_millionths(fresh, n, c, w, neg, want)) << n << " " << c << " " << w;
        ASSERT_FALSE(neg) << n << " " << c << " " << w;
        ASSERT_EQ(got, want) << n << " + " << c << " x " << std::hexfloat << w;
    }
}

TEST(SixdecAdd, SameMillionthsAsTheQuadOperators) {
    xoshiro256ss g = xoshiro256ss::seeded(5);
    auto below = [&](std::uint64_t k) { return k == 0 ? 0 : g.next() % k; };
    for (int i = 0; i < 1000000; ++i) {
        // Sums of every size up to the limit, mostly small draw counts, weights as charges are
        // written (6 decimals), random doubles of any exponent, and dyadic weights that make
        // exact and near decimal ties.
        const std::uint64_t n = i % 5 == 0 ? 0 : g.next() >> (8 + below(56));
        const std::uint64_t c = 20 * (i % 7 == 0 ? g.next() >> (32 + below(32)) : 1 + below(50000));
        double w = 0;
        switch (i % 4) {
        case 0: w = static_cast<double>(1 + below(999999)) / 1e6; break;
        case 1: w = std::ldexp(1.0 + static_cast<double>(g.next() >> 12) * 0x1p-52,
                               static_cast<int>(below(120)) - 100); break;
        case 2: w = std::ldexp(static_cast<double>(1 + below(4096)), -static_cast<int>(below(20)));
                break;
        case 3: w = std::bit_cast<double>(g.next()); break;   // any sign, finite, NaN or infinity
        }
        expect_sixdec_add_exact(n, c, w);
        expect_sixdec_add_exact(n, c, std::nextafter(w, 0.0));
        expect_sixdec_add_exact(n, c, std::nextafter(w, 1e300));
        if (::testing::Test::HasFatalFailure()) return;
    }
}

TEST(SixdecAdd, EdgeCases) {
    const double inf = std::numeric_limits<double>::infinity();
    const std::uint64_t big = std::uint64_t{1} << 56;
    struct edge {
        std::uint64_t n, c;
        double w;
        bool answers;
    };
    const edge edges[] = {
        {0, 20, 0.098728, true},               // a charge onto a new key
        {123456789, 20 * 17, 0.844862, true},
        {0, 20, 0.0, true},                    // +0 adds nothing
        {77, 0, 0.5, true},                    // no draws
        {77, 20, 0x1p-1074, true},             // the smallest subnormal weight
        {(1ull << 40) - 1, 20, 0.05, true},    // the sum gains a binary digit
        {big - 3, 20, 0.1, true},              // just below the limit
        {0, 20, 0.125, false},                 // 2.5 millionths: an exact decimal tie
        {1000, 20, 0.375, false},              // 7.5
        {5, 20, std::nextafter(0.125, 1.0), false},   // within the margin of that tie
        {5, 20, std::nextafter(0.125, 0.0), false},
        {0, 20, -0.0, false},                  // -0 would give "-0.000000"
        {10, 20, -0.5, false},
        {10, 20, inf, false},
        {10, 20, -inf, false},
        {10, 20, std::nan(""), false},
        {10, 20, 1e300, false},                // huge
        {big, 20, 0.5, false},
        {1, std::uint64_t{1} << 40, 0.5, false},
    };
    for (const edge& e : edges) {
        std::uint64_t sum = 0;
        EXPECT_EQ(sixdec_add(e.n, e.c, e.w, sum), e.answers) << e.n << " " << e.c << " " << e.w;
        expect_sixdec_add_exact(e.n, e.c, e.w);
    }
}

TEST(SixdecText, FromMillionthsAsFromTheValue) {
    xoshiro256ss g = xoshiro256ss::seeded(9);
    std::vector<std::uint64_t> ns = {0, 1, 999999, 1000000, 999999999999999, 1000000000000000,
                                     99999999999999999};
    for (int i = 0; i < 100000; ++i) ns.push_back((g.next() >> (7 + g.next() % 57)) % 100000000000000000);
    for (std::uint64_t n : ns)
        for (bool neg : {false, true}) {
            const quad v = quad_from_fixed(n, 6);
            std::string got;
            append_sixdec(got, neg, n);
            ASSERT_EQ(got, sixdec_text(neg ? -v : v)) << n;
        }
}

TEST(SixdecValue, SameBitsAsReadQuad) {
    std::vector<std::string> texts = {"0.00002", "        0.000040", "        0.500000",
                                      "       -0.000000", "-0.000001", "1000000000.000000",
                                      "99999999.999999", "12", "0.5", "-7.25",
                                      "123456789012.123456",   // 18 digits: the largest exact count
                                      "1234567890123.123456",  // 19: the general conversion
                                      "1.5E3", "2.5D-3", "0.1234567", "1.0e20"};
    std::mt19937_64 gen(11);
    std::uniform_int_distribution<long long> mill(-999999999999999LL, 999999999999999LL);
    for (int i = 0; i < 20000; ++i) texts.push_back(quad_fixed(mill(gen) / 1000000.0Q, 16, 6));
    for (const auto& t : texts) {
        bool ok = false;
        quad want = read_quad(t, ok);
        ASSERT_TRUE(ok) << t;
        ASSERT_TRUE(same_bits(sixdec_value(t), want)) << t;
    }
    EXPECT_TRUE(signbitq(sixdec_value("       -0.000000")));
}

TEST(Floatv, ReadsTheWholeValue) {
    dictionary_t d;
    d.init(1024);
    d.set("         12.0000", "0.00002         ");
    d.set("         13.0034", "1234567890.123456");
    d.set("         14.0000", "       -0.000000");
    EXPECT_TRUE(same_bits(floatv("         12.0000", d), 0.00002Q));
    EXPECT_TRUE(same_bits(floatv("         13.0034", d), 1234567890.123456Q));
    EXPECT_TRUE(signbitq(floatv("         14.0000", d)));
}

}  // namespace
