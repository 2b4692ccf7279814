#pragma once
// work(0) .. work(n-1) side by side, work(0) on the calling thread. The first exception any of
// them throws (out of memory, say) is thrown again once all have ended, so that it ends the run
// with its message instead of terminating the process.
#include <cstddef>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace vistra {

template <class Work>
void run_on_threads(std::size_t n, Work&& work) {
    std::exception_ptr first;
    std::mutex m;
    auto guarded = [&](std::size_t t) {
        try {
            work(t);
        } catch (...) {
            const std::lock_guard<std::mutex> lock(m);
            if (!first) first = std::current_exception();
        }
    };
    std::vector<std::thread> pool;
    try {
        pool.reserve(n > 0 ? n - 1 : 0);
        for (std::size_t t = 1; t < n; ++t) pool.emplace_back(guarded, t);
    } catch (...) {
        // A thread that cannot be started: the others still finish, and the caller hears of it.
        const std::lock_guard<std::mutex> lock(m);
        if (!first) first = std::current_exception();
    }
    if (n > 0) guarded(0);
    for (std::thread& th : pool) th.join();
    if (first) std::rethrow_exception(first);
}

}  // namespace vistra
