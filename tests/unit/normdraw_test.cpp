// The value generator of the random table and the Box-Muller draw of vary_energies.
#include "support/normdraw.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <vector>

using namespace vistra;

namespace {

std::vector<double> draws(xoshiro256ss& g, int n) {
    std::vector<double> v;
    for (int i = 0; i < n; ++i) v.push_back(uniform_draw(g));
    return v;
}

// Waits until the microsecond clock has moved on, so that the next clock seed is a new one.
void next_microsecond() {
    using namespace std::chrono;
    auto t0 = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
    while (duration_cast<microseconds>(system_clock::now().time_since_epoch()).count() == t0) {
    }
}

TEST(Uniform, FixedInitialStateIsReproducible) {
    xoshiro256ss g = initial_generator;
    std::vector<double> a = draws(g, 1000);
    xoshiro256ss other = xoshiro256ss::seeded(12345);
    std::vector<double> b_other = draws(other, 1000);
    // Each copy is a stream of its own: drawing from one leaves the next copy at the start.
    xoshiro256ss h = initial_generator;
    std::vector<double> b = draws(h, 1000);
    EXPECT_EQ(a, b);
    EXPECT_NE(a, b_other);
    EXPECT_NE(draws(g, 1000), a);   // the stream goes on
    // The fixed state is that of seed 20210801.
    xoshiro256ss s = xoshiro256ss::seeded(20210801);
    EXPECT_EQ(draws(s, 1000), a);
    // No short cycle and no repeats among the first draws.
    std::vector<double> sorted = a;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
}

TEST(Uniform, StrictlyInsideTheUnitIntervalAndUniform) {
    EXPECT_EQ(uniform_from_bits(0), 0x1p-54);
    EXPECT_EQ(uniform_from_bits(std::uint64_t{1} << 63), 0.5 + 0x1p-54);
    EXPECT_LT(uniform_from_bits(~std::uint64_t{0}), 1.0);   // the top value must not round to 1
    EXPECT_GT(uniform_from_bits(~std::uint64_t{0}), 0.9999999999999998);

    xoshiro256ss g = xoshiro256ss::seeded(7);
    const int n = 1000000;
    double sum = 0, lo = 1, hi = 0;
    int below_tenth = 0;
    for (int i = 0; i < n; ++i) {
        double u = uniform_draw(g);
        ASSERT_GT(u, 0.0);
        ASSERT_LT(u, 1.0);
        sum += u;
        lo = std::min(lo, u);
        hi = std::max(hi, u);
        below_tenth += u < 0.1;
    }
    const double se = std::sqrt(1.0 / 12.0 / n);
    EXPECT_NEAR(sum / n, 0.5, 5 * se);
    EXPECT_NEAR(below_tenth, 0.1 * n, 5 * std::sqrt(0.09 * n));
    EXPECT_LT(lo, 1e-5);
    EXPECT_GT(hi, 1 - 1e-5);
}

TEST(Uniform, ClockSeedChangesWithinOneSecond) {
    xoshiro256ss g = clock_seeded_generator();
    double a = uniform_draw(g);
    next_microsecond();
    xoshiro256ss h = clock_seeded_generator();
    double b = uniform_draw(h);
    EXPECT_NE(a, b);
}

TEST(BoxMuller, CosineDeviateForLargeU1SineDeviateOtherwise) {
    const double pi = 3.141592653589793;
    const double mean = 10.0, width = 0.2, s = 2.0;
    struct c_t { double u1, u2, expected; };
    const std::vector<c_t> cases = {
        {std::exp(-0.5), 0.0, mean + s},                                  // r = 1, cos 0
        {std::exp(-0.5), 0.5, mean - s},                                  // cos pi
        {std::exp(-2.0), 0.25, mean + s * 2.0},                           // u1 <= 0.5: r = 2, sin pi/2
        {0.5, 0.0, mean},                                                 // exactly 0.5: sine, sin 0
        {0.5, 0.75, mean - s * std::sqrt(2 * std::log(2.0))},             // sin 3pi/2
        {0.9, 0.125, mean + s * std::sqrt(-2 * std::log(0.9)) * std::cos(pi / 4)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("u1=" + std::to_string(c.u1) + " u2=" + std::to_string(c.u2));
        EXPECT_NEAR(box_muller(mean, width, c.u1, c.u2), c.expected, 1e-12);
    }
}

// The order inside one call: a generator seeded from the microsecond clock, u1, then u2.
// Swapping u1 and u2 leaves the distribution as it is, so only the seed shows it: among the
// clock readings around the call, one seed's first two draws must give the result.
TEST(VaryEnergies, ClockSeedThenU1ThenU2) {
    using namespace std::chrono;
    auto now_us = [] {
        return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
    };
    const double mean = 10.0, width = 0.1, two_pi = 6.283185307179586;
    int found = 0, cosine = 0, sine = 0;
    for (int call = 0; call < 40; ++call) {
        next_microsecond();
        const long long t0 = now_us();
        const double v = vary_energies(mean, width);
        const long long t1 = now_us();
        for (long long seed = t0; seed <= t1; ++seed) {
            xoshiro256ss g = xoshiro256ss::seeded(static_cast<std::uint64_t>(seed));
            const double u1 = uniform_draw(g), u2 = uniform_draw(g);
            const double r = std::sqrt(-2.0 * std::log(u1));
            const double dev = u1 > 0.5 ? std::cos(two_pi * u2) : std::sin(two_pi * u2);
            if (std::abs(v - (mean + mean * width * r * dev)) > 1e-12) continue;
            ++found;
            (u1 > 0.5 ? cosine : sine)++;
            break;
        }
    }
    EXPECT_EQ(found, 40);
    EXPECT_GT(cosine, 0);
    EXPECT_GT(sine, 0);
}

TEST(VaryEnergies, ZeroMeanAndZeroWidth) {
    for (int i = 0; i < 200; ++i) {
        EXPECT_EQ(vary_energies(0.0, 0.3), 0.0);
        EXPECT_EQ(vary_energies(3.7, 0.0), 3.7);
        EXPECT_EQ(vary_energies(-0.25, 0.0), -0.25);
    }
}

TEST(VaryEnergies, NormalAroundTheMeanWithRelativeSpread) {
    // Each call seeds from the clock; waiting for the next microsecond gives every call its own
    // seed, as calls far apart in a real run have.
    for (double mean : {10.0, -10.0}) {
        SCOPED_TRACE("mean " + std::to_string(mean));
        const int n = 20000;
        const double sd = std::abs(mean) * 0.1;
        double sum = 0, sum2 = 0;
        int below = 0, beyond_2sd = 0;
        for (int i = 0; i < n; ++i) {
            next_microsecond();
            double v = vary_energies(mean, 0.1);
            sum += v;
            sum2 += (v - mean) * (v - mean);
            below += v < mean;
            beyond_2sd += std::abs(v - mean) > 2 * sd;
        }
        EXPECT_NEAR(sum / n, mean, 5 * sd / std::sqrt(n));
        EXPECT_NEAR(std::sqrt(sum2 / n), sd, 5 * sd / std::sqrt(2.0 * n));
        EXPECT_NEAR(below, n / 2, 5 * std::sqrt(0.25 * n));                      // symmetric
        EXPECT_NEAR(beyond_2sd, 0.0455 * n, 4 * std::sqrt(0.0455 * 0.9545 * n)); // normal tails
    }
}

TEST(VaryEnergies, NegativeResultsAreNotClipped) {
    bool negative = false;
    for (int i = 0; i < 2000 && !negative; ++i) {
        next_microsecond();
        negative = vary_energies(1.0, 2.0) < 0;
    }
    EXPECT_TRUE(negative);
}

}  // namespace

TEST(Uniform, AdvanceEqualsStepping) {
    // Short and long jumps, from the fixed state and from a seeded one, and jumps in pieces.
    for (auto start : {vistra::initial_generator, vistra::xoshiro256ss::seeded(99)}) {
        vistra::xoshiro256ss stepped = start;
        std::uint64_t done = 0;
        for (std::uint64_t to : {0ull, 1ull, 2ull, 255ull, 256ull, 257ull, 1000ull, 12345ull,
                                 4700000ull}) {
            for (; done < to; ++done) stepped.next();
            vistra::xoshiro256ss jumped = start;
            jumped.advance(to);
            for (int k = 0; k < 4; ++k) ASSERT_EQ(jumped.s[k], stepped.s[k]) << to << " steps";
            ASSERT_EQ(jumped.next(), vistra::xoshiro256ss(stepped).next());
        }
        vistra::xoshiro256ss pieces = start;
        pieces.advance(4000000);
        pieces.advance(700000);
        for (int k = 0; k < 4; ++k) EXPECT_EQ(pieces.s[k], stepped.s[k]);
    }
}
