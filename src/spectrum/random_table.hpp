#pragma once
// The uniform numbers that every isotope pattern of a run draws from.
#include <memory>
#include <utility>
#include <vector>

#include "driver/first_pass.hpp"

namespace vistra {

constexpr int ndraw_default = 50000;

// Leaves new elements uninitialised: the table is written in full right after it is allocated,
// by several threads, and zero-filling it first would be one more pass over all of it, on one.
template <class T>
struct uninitialised_allocator : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = uninitialised_allocator<U>;
    };
    uninitialised_allocator() = default;
    template <class U>
    uninitialised_allocator(const uninitialised_allocator<U>&) noexcept {}
    template <class U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... A>
    void construct(U* p, A&&... a) {
        ::new (static_cast<void*>(p)) U(std::forward<A>(a)...);
    }
};
using table_numbers = std::vector<double, uninitialised_allocator<double>>;

// The numbers are drawn draw by draw, the atom index fastest, and held atom-major (one atom's
// draws side by side), the order in which the sampler reads them.
struct random_table {
    long long rows = 0;            // atoms of the largest used fragment
    int ndraw = ndraw_default;     // draws per pattern
    table_numbers rnd;             // rows x ndraw, atom-major
    double at(long long atom, int draw) const {
        return rnd[static_cast<std::size_t>(atom) * static_cast<std::size_t>(ndraw) +
                   static_cast<std::size_t>(draw)];
    }
};

// maxatoms x ndraw numbers from the generator's fixed initial state, the draws shared out among
// up to `threads` threads (the same numbers for any count). Throws stop when the table cannot fit
// in memory.
random_table draw_random_table(const first_pass_counts& counts, int ndraw = ndraw_default,
                               int threads = 1);

// Gives the table's memory back to the system, its pages cleared on up to `threads` threads side
// by side: unmapping them all from one thread would hold up every other thread's page faults
// for milliseconds.
void release_random_table(random_table& t, int threads);

}  // namespace vistra
