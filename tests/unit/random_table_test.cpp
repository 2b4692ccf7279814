// The random table: the program's generator from its fixed initial state, held atom-major, the
// same on every thread count, and a stop when it cannot fit in memory.
#include "spectrum/random_table.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "driver/first_pass.hpp"
#include "support/normdraw.hpp"
#include "support/stop.hpp"

using namespace vistra;

namespace {

std::string stop_message(const std::function<void()>& f) {
    try {
        f();
    } catch (const stop& s) {
        return s.what();
    }
    return "(no stop)";
}

TEST(RandomTable, InitialGeneratorDrawByDrawHeldAtomMajor) {
    // Atom k of draw j at k * ndraw + j holds what a table filled draw by draw from the
    // program's generator holds at k + j * rows, for tables of one row up to a run's size.
    for (auto [rows, ndraw] : {std::pair{1LL, 9}, {94LL, 50000}}) {
        SCOPED_TRACE(std::to_string(rows) + " x " + std::to_string(ndraw));
        const random_table table = draw_random_table(first_pass_counts{0, 0, rows}, ndraw);
        ASSERT_EQ(table.rnd.size(), static_cast<std::size_t>(rows * ndraw));
        xoshiro256ss g = initial_generator;
        for (int j = 0; j < ndraw; ++j)
            for (long long k = 0; k < rows; ++k) {
                const double u = uniform_draw(g);
                ASSERT_EQ(std::bit_cast<std::uint64_t>(table.at(k, j)), std::bit_cast<std::uint64_t>(u))
                    << "atom " << k << ", draw " << j;
            }
    }
    const random_table t = draw_random_table(first_pass_counts{0, 0, 3}, 1000);
    EXPECT_EQ(t.rows, 3);
    EXPECT_EQ(t.ndraw, 1000);
    ASSERT_EQ(t.rnd.size(), 3000u);
    xoshiro256ss g = initial_generator;
    for (int j = 0; j < 1000; ++j)
        for (int k = 0; k < 3; ++k) {
            const double u = uniform_draw(g);
            ASSERT_EQ(t.rnd[static_cast<std::size_t>(k) * 1000 + static_cast<std::size_t>(j)], u);
            ASSERT_EQ(t.at(k, j), u);
            ASSERT_GT(u, 0.0);
            ASSERT_LT(u, 1.0);
        }
    // Every table starts from the same state: a second one is the same, one of more draws
    // begins with the same draws.
    EXPECT_EQ(draw_random_table(first_pass_counts{0, 0, 3}, 1000).rnd, t.rnd);
    // Shared out among threads, the draws still come from one stream in the same order.
    for (int threads : {2, 3, 7, 64})
        EXPECT_EQ(draw_random_table(first_pass_counts{0, 0, 3}, 1000, threads).rnd, t.rnd);
    EXPECT_EQ(draw_random_table(first_pass_counts{0, 0, 94}, 2003, 1).rnd,
              draw_random_table(first_pass_counts{0, 0, 94}, 2003, 5).rnd);
    const random_table longer = draw_random_table(first_pass_counts{0, 0, 3}, 1600);
    for (int j = 0; j < 1000; ++j)
        for (int k = 0; k < 3; ++k) ASSERT_EQ(longer.at(k, j), t.at(k, j));

    EXPECT_EQ(draw_random_table(first_pass_counts{0, 0, 2}).ndraw, 50000);
    EXPECT_EQ(draw_random_table(first_pass_counts{0, 0, 2}).rnd.size(), 100000u);
    EXPECT_TRUE(draw_random_table(first_pass_counts{}, 1000).rnd.empty());
}

TEST(RandomTable, TooLargeForMemoryStops) {
    const first_pass_counts counts{0, 0, 4000000000LL};   // 1.6 PB
    std::string m = stop_message([&] { draw_random_table(counts); });
    EXPECT_NE(m.find("random table for 4000000000 atoms does not fit in memory"),
              std::string::npos)
        << m;
}

}  // namespace
