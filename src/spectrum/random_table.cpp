/*
 * Fills and frees the table of random numbers the sampler reads. Drawing first checks the size
 * against installed memory, then lets threads fill disjoint ranges of draws, each with its own
 * copy of one generator moved ahead to its range, so no state is shared but the table. Release
 * hands back whole pages in parallel before the vector itself is freed.
 */
#include "spectrum/random_table.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include <new>
#include <string>

#include "spectrum/sampling.hpp"
#include "support/normdraw.hpp"
#include "support/stop.hpp"
#include "support/threads.hpp"

namespace vistra {

random_table draw_random_table(const first_pass_counts& counts, int ndraw, int threads) {
    random_table t;
    t.rows = counts.maxatoms;
    t.ndraw = ndraw;
    if (t.rows <= 0 || t.ndraw <= 0) return t;
    // Computed in floating point, since the integer product could overflow before it is checked.
    long double bytes = static_cast<long double>(t.rows) * t.ndraw * sizeof(double);
    long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGE_SIZE);
    long double installed = pages > 0 && page > 0 ? static_cast<long double>(pages) * page : 0;
    auto mib = [](long double b) { return std::to_string(static_cast<long long>(b / 1048576)); };
    std::string what = "random table for " + std::to_string(t.rows) +
                       " atoms does not fit in memory: " + mib(bytes) + " MiB";
    // The fixed bound also applies when sysconf reports nothing (installed is 0), and keeps the
    // size_t product in resize from wrapping.
    if (bytes > 0x1p60L || (installed > 0 && bytes > installed))
        throw stop(what + " needed" +
                   (installed > 0 ? ", " + mib(installed) + " MiB installed" : ""));
    try {
        t.rnd.resize(static_cast<std::size_t>(t.rows) * static_cast<std::size_t>(t.ndraw));
    } catch (const std::bad_alloc&) {
        throw stop(what + " could not be allocated");
    }
    // Each thread fills a range of draws, from the generator's state at its first draw.
    const std::size_t nt = std::clamp<std::size_t>(static_cast<std::size_t>(threads), 1,
                                                   static_cast<std::size_t>(t.ndraw / 256 + 1));
    // Range c is j0[c] .. j0[c + 1] - 1: 50000 draws on 3 threads split at 0, 16666, 33333 and
    // 50000.
    std::vector<int> j0(nt + 1);
    for (std::size_t c = 0; c <= nt; ++c)
        j0[c] = static_cast<int>(static_cast<long long>(t.ndraw) * static_cast<long long>(c) /
                                 static_cast<long long>(nt));
    run_on_threads(nt, [&](std::size_t c) {
        xoshiro256ss g = initial_generator;
        // One draw uses up one number per row, so with 100 rows a thread starting at draw 16666
        // skips 1666600 numbers. This relies on uniform_draw advancing the generator by one step.
        g.advance(static_cast<std::uint64_t>(j0[c]) * static_cast<std::uint64_t>(t.rows));
        fill_atom_major(t.rnd.data(), t.rows, t.ndraw, j0[c], j0[c + 1],
                        [&g] { return uniform_draw(g); });
    });
    return t;
}

void release_random_table(random_table& t, int threads) {
    const std::uintptr_t page = static_cast<std::uintptr_t>(sysconf(_SC_PAGE_SIZE));
    const auto start = reinterpret_cast<std::uintptr_t>(t.rnd.data());
    // Rounds the start up and the end down, as a partly covered page may hold other heap data.
    // With 4096-byte pages, 10000 bytes from address 5000 leave only 8192 .. 12287.
    const std::uintptr_t lo = (start + page - 1) / page * page;
    const std::uintptr_t hi = (start + t.rnd.size() * sizeof(double)) / page * page;
    if (page > 0 && hi > lo) {
        const std::size_t pages = (hi - lo) / page;
        const std::size_t nt = std::clamp<std::size_t>(static_cast<std::size_t>(threads), 1,
                                                       std::max<std::size_t>(pages / 256, 1));
        // The table is not read again: its pages may go before the memory is freed.
        run_on_threads(nt, [&](std::size_t c) {
            // Divides before multiplying by page, so each bound falls on a page boundary and
            // neighbouring ranges meet.
            const std::uintptr_t a = lo + pages * c / nt * page;
            const std::uintptr_t b = lo + pages * (c + 1) / nt * page;
            if (b > a) madvise(reinterpret_cast<void*>(a), b - a, MADV_DONTNEED);
        });
    }
    t = random_table{};
}

}  // namespace vistra
