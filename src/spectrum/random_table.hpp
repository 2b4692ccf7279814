#pragma once
// The uniform numbers that every isotope pattern of a run draws from.
#include <vector>

#include "driver/first_pass.hpp"

namespace vistra {

constexpr int ndraw_default = 50000;

struct random_table {
    long long rows = 0;            // atoms of the largest used fragment
    int ndraw = ndraw_default;     // draws per pattern
    std::vector<double> rnd;       // rows x ndraw, row (atom) index fastest
    double at(long long atom, int draw) const {
        return rnd[static_cast<std::size_t>(atom) +
                   static_cast<std::size_t>(draw) * static_cast<std::size_t>(rows)];
    }
};

// maxatoms x ndraw numbers from the generator's fixed initial state, in storage order. Throws
// stop when the table cannot fit in memory.
random_table draw_random_table(const first_pass_counts& counts, int ndraw = ndraw_default);

}  // namespace vistra
