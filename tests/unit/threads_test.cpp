// run_on_threads: every piece exactly once, whatever the job sizes, jobs inside jobs or jobs
// from several threads at once; the first failure comes back to the caller.
#include "support/threads.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using vistra::run_on_threads;

namespace {

// Runs a job of n pieces and checks that each ran once, on n distinct slots.
void expect_each_once(std::size_t n) {
    std::vector<std::atomic<int>> ran(n);
    run_on_threads(n, [&](std::size_t t) { ran.at(t).fetch_add(1); });
    for (std::size_t t = 0; t < n; ++t) ASSERT_EQ(ran[t].load(), 1) << "piece " << t << " of " << n;
}

TEST(Threads, EveryPieceOnceForAnySequenceOfJobSizes) {
    // Growing, shrinking and repeated sizes, so that waiting threads without a piece in one job
    // must still take theirs in the next.
    for (std::size_t n : {0, 1, 2, 15, 3, 15, 1, 8, 40, 2, 40, 5}) expect_each_once(n);
    for (int rep = 0; rep < 200; ++rep) expect_each_once(static_cast<std::size_t>(rep % 7 + 1));
}

TEST(Threads, JobsInsideJobsAndFromSeveralThreads) {
    std::atomic<long> sum{0};
    run_on_threads(4, [&](std::size_t t) {
        run_on_threads(3, [&](std::size_t u) { sum += static_cast<long>(10 * t + u); });
    });
    EXPECT_EQ(sum.load(), 3 * (0 + 10 + 20 + 30) + 4 * (0 + 1 + 2));

    std::vector<std::thread> callers;
    std::atomic<long> total{0};
    for (int c = 0; c < 4; ++c)
        callers.emplace_back([&] {
            for (int rep = 0; rep < 50; ++rep)
                run_on_threads(6, [&](std::size_t t) { total += static_cast<long>(t); });
        });
    for (std::thread& th : callers) th.join();
    EXPECT_EQ(total.load(), 4L * 50 * (0 + 1 + 2 + 3 + 4 + 5));
}

// The pool's threads live on, so a thread started for an inner job could never share an id with
// one of them: every inner piece must run on a thread that the outer job ran on.
TEST(Threads, JobsInsideJobsStartNoThreads) {
    std::mutex m;
    std::set<std::thread::id> outer, inner;
    run_on_threads(6, [&](std::size_t) {
        {
            const std::lock_guard<std::mutex> lock(m);
            outer.insert(std::this_thread::get_id());
        }
        run_on_threads(5, [&](std::size_t) {
            const std::lock_guard<std::mutex> lock(m);
            inner.insert(std::this_thread::get_id());
        });
    });
    for (const std::thread::id& id : inner) EXPECT_TRUE(outer.count(id)) << "a thread of its own";
}

TEST(Threads, FirstFailureIsThrownAfterEveryPieceEnded) {
    std::atomic<int> finished{0};
    try {
        run_on_threads(6, [&](std::size_t t) {
            if (t == 3) throw std::runtime_error("piece 3");
            finished.fetch_add(1);
        });
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "piece 3");
    }
    EXPECT_EQ(finished.load(), 5);
    EXPECT_THROW(run_on_threads(1, [](std::size_t) { throw std::logic_error("alone"); }),
                 std::logic_error);
    // The threads are still there for the next job.
    expect_each_once(6);
}

}  // namespace
