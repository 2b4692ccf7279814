#pragma once
// The uniform numbers that every isotope pattern of a run draws from.
#include <vector>

#include "driver/first_pass.hpp"

namespace vistra {

constexpr int ndraw_default = 50000;

// The numbers are drawn draw by draw, the atom index fastest, and held atom-major (one atom's
// draws side by side), the order in which the sampler reads them.
struct random_table {
    long long rows = 0;            // atoms of the largest used fragment
    int ndraw = ndraw_default;     // draws per pattern
    std::vector<double> rnd;       // rows x ndraw, atom-major
    double at(long long atom, int draw) const {
        return rnd[static_cast<std::size_t>(atom) * static_cast<std::size_t>(ndraw) +
                   static_cast<std::size_t>(draw)];
    }
};

// maxatoms x ndraw numbers from the generator's fixed initial state. Throws stop when the table
// cannot fit in memory.
random_table draw_random_table(const first_pass_counts& counts, int ndraw = ndraw_default);

}  // namespace vistra
