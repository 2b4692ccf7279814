#pragma once
// Exact isotope sums of many compositions at once. The random table is held atom-major (one
// atom's draws contiguous) and the compositions' atom sequences form a prefix tree. Most draws
// of an atom take its element's most likely isotope, so the walk down the tree follows classes
// of draws with the same partial sum, and looks at a draw only where it takes another isotope.
// Each class's sum is still added atom by atom in atom order, so every sum is the same double as
// when each draw of each composition is summed on its own.
#include <cstddef>
#include <span>
#include <vector>

#include "spectrum/isotope_table.hpp"

namespace vistra {

// One element as the sampler sees it: the closed upper ends of its isotopes' intervals (the
// running sums of the fractions in listing order) and the isotope masses.
struct isotope_intervals {
    int n = 0;                    // isotopes, 1..max_iso
    double cum[max_iso] = {};
    double mass[max_iso] = {};
};

// The intervals of atomic number z (1..max_z) in t, at most max_iso isotopes; z > 100 is a
// pseudo-element of one isotope of mass z - 100 and abundance 1. n is 0 for an element without
// data.
isotope_intervals isotope_intervals_of(const isotope_table& t, int z);

// len atoms of one element, in a composition's atom order.
struct sampling_run {
    const isotope_intervals* element = nullptr;
    long long len = 0;
};
using sampling_composition = std::vector<sampling_run>;

// The distinct exact sums of one composition's draws, in the order of their first draw, and the
// number of draws that gave each.
struct sum_counts {
    std::vector<double> sums;
    std::vector<int> counts;
};

struct sampling_options {
    int threads = 1;   // threads sampling ranges of compositions side by side; 1: the calling
                       // thread only
};

// The sums of every composition over ndraw draws of the atom-major table rnd (rows x ndraw,
// atom k of draw j at rnd[k * ndraw + j]). Atom k of a composition takes the first isotope of
// its element whose interval's upper end reaches rnd[k * ndraw + j]; a number below 0, above the
// element's total abundance or NaN takes the last isotope. Fractions must not be negative.
// result[i] belongs to comps[i]; a composition without atoms has no sums. The result is the
// same for every thread count.
// Throws std::invalid_argument for a composition of more than rows atoms, a run without element,
// or an element with n outside 1..max_iso.
std::vector<sum_counts> sample_compositions(const double* rnd, long long rows, int ndraw,
                                            std::span<const sampling_composition> comps,
                                            const sampling_options& opt = {});

// Stores draws j0 .. j1 - 1 of a rows x stride atom-major table into rnd, drawing them in
// draw-major order (draw by draw, the atom index fastest) from draw(), which stands at draw j0:
// rnd[k * stride + j] receives the number that a draw-major table filled from the same generator
// would hold at k + j * rows. The rows written to in turn are stride apart, and eight draws fill
// one cache line of each, so the rows' current lines stay in cache.
template <class Draw>
void fill_atom_major(double* rnd, long long rows, int stride, int j0, int j1, Draw&& draw) {
    if (rows <= 0 || j0 >= j1) return;
    const auto n = static_cast<std::size_t>(stride);
    const auto r = static_cast<std::size_t>(rows);
    for (auto j = static_cast<std::size_t>(j0); j < static_cast<std::size_t>(j1); ++j)
        for (std::size_t k = 0; k < r; ++k) rnd[k * n + j] = draw();
}

}  // namespace vistra
