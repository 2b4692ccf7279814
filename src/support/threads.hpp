#pragma once
// work(0) .. work(n-1) side by side, work(0) on the calling thread. The first exception any of
// them throws (out of memory, say) is thrown again once all have ended, so that it ends the run
// with its message instead of terminating the process. The pieces must not wait for each other:
// when no more threads can be started (address space or process limits), the pieces left over
// run one after the other on the calling thread.
//
// A run hands out work a dozen times, often for a few milliseconds each; starting threads for
// each would cost about a millisecond every time, so the threads are started once, by one pool,
// and wait between jobs. run_on_threads is the only way work reaches other threads: a job given
// while the pool is busy (a job inside a job, or from two threads at once) runs its pieces one
// after the other on its calling thread, so a run never has more threads than its largest job.
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

namespace vistra {
namespace detail {

// A thread that never takes the signals that end a run (interrupt, terminate, hang-up): they go
// to the main thread, whose handler removes the unfinished outputs while nothing else runs on
// there. Were a worker to take one, the main thread could go on and open a new output meanwhile.
template <class F>
std::thread start_thread(F&& f) {
    sigset_t run_signals, old;
    sigemptyset(&run_signals);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&run_signals, sig);
    pthread_sigmask(SIG_BLOCK, &run_signals, &old);   // inherited by the new thread
    try {
        std::thread t(std::forward<F>(f));
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
        return t;
    } catch (...) {
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
        throw;
    }
}

// Collects the first exception of a job's pieces.
class first_error {
public:
    template <class Work>
    void run(Work& work, std::size_t t) {
        try {
            work(t);
        } catch (...) {
            note();
        }
    }
    void note() {
        const std::lock_guard<std::mutex> lock(m_);
        if (!first_) first_ = std::current_exception();
    }
    void rethrow() const {
        if (first_) std::rethrow_exception(first_);
    }

private:
    std::mutex m_;
    std::exception_ptr first_;
};

// Threads that wait for jobs. It lives until the process ends: its threads are detached and
// never told to stop, so that ending the process never waits for them.
class thread_pool {
public:
    static thread_pool& instance() {
        static thread_pool* p = new thread_pool;
        return *p;
    }

    // Runs piece(1) .. piece(n-1) on waiting threads and piece(0) here, and here too the
    // pieces for which no thread could be started; false, with nothing run, when the pool is in
    // use.
    bool run(std::size_t n, const std::function<void(std::size_t)>& piece) {
        // A flag rather than a mutex: the thread that holds it may ask again, from a piece.
        if (busy_.exchange(true, std::memory_order_acquire)) return false;
        struct release {
            std::atomic<bool>& busy;
            ~release() { busy.store(false, std::memory_order_release); }
        } done{busy_};
        grow(std::min(n, max_pieces) - 1);
        const std::size_t shared = std::min(n, started_ + 1);   // pieces 1 .. shared - 1 go out
        piece_.store(&piece, std::memory_order_relaxed);
        pending_.store(static_cast<std::uint32_t>(shared - 1), std::memory_order_relaxed);
        // A new generation with its number of pieces, in one word: a thread that sees it knows
        // at once whether it has a piece, and its piece stays set until it has run it.
        const std::uint64_t job_word =
            ((job_.load(std::memory_order_relaxed) >> 32) + 1) << 32 | shared;
        job_.store(job_word, std::memory_order_release);
        job_.notify_all();
        piece(0);
        for (std::size_t t = shared; t < n; ++t) piece(t);
        for (int spin = 0;; ++spin) {
            const std::uint32_t left = pending_.load(std::memory_order_acquire);
            if (left == 0) break;
            if (spin < spin_limit)
                pause();
            else
                pending_.wait(left, std::memory_order_acquire);
        }
        return true;
    }

private:
    static constexpr std::size_t max_pieces = 1u << 16;
    // Jobs often follow each other within microseconds: a thread looks for the next one for a
    // while (tens of microseconds) before it sleeps.
    static constexpr int spin_limit = 4000;

    thread_pool() = default;

    static void pause() {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }

    // Up to `workers` threads, as many as can be started.
    void grow(std::size_t workers) {
        try {
            while (started_ < workers) {
                // It starts from the job word before the coming job, which it must not miss.
                const std::uint64_t seen = job_.load(std::memory_order_relaxed);
                start_thread([this, id = started_ + 1, seen] { wait_for_jobs(id, seen); }).detach();
                ++started_;
            }
        } catch (...) {
        }
    }

    void wait_for_jobs(std::size_t id, std::uint64_t seen) {
        for (;;) {
            std::uint64_t now = seen;
            for (int spin = 0; (now = job_.load(std::memory_order_acquire)) == seen; ++spin) {
                if (spin < spin_limit)
                    pause();
                else
                    job_.wait(seen, std::memory_order_acquire);
            }
            seen = now;
            if (id >= (now & 0xffffffffu)) continue;
            (*piece_.load(std::memory_order_relaxed))(id);
            if (pending_.fetch_sub(1, std::memory_order_acq_rel) == 1) pending_.notify_one();
        }
    }

    std::atomic<bool> busy_{false};   // set for the whole of a job
    std::atomic<std::uint64_t> job_{0};   // generation << 32 | pieces
    std::atomic<const std::function<void(std::size_t)>*> piece_{nullptr};
    std::atomic<std::uint32_t> pending_{0};
    std::size_t started_ = 0;
};

}  // namespace detail

template <class Work>
void run_on_threads(std::size_t n, Work&& work) {
    detail::first_error err;
    if (n <= 1) {
        if (n == 1) err.run(work, 0);
        err.rethrow();
        return;
    }
    const std::function<void(std::size_t)> piece = [&](std::size_t t) { err.run(work, t); };
    if (!detail::thread_pool::instance().run(n, piece))
        for (std::size_t t = 0; t < n; ++t) piece(t);
    err.rethrow();
}

}  // namespace vistra
