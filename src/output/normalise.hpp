#pragma once
// The 100 % reference of the integer-mass spectrum, the plot range and the console table.
#include "compare/exp_reader.hpp"
#include "driver/settings.hpp"
#include "spectrum/accumulate.hpp"
#include "support/console.hpp"

namespace vistra {

struct normalisation {
    double tmax = 0.0;      // largest tmass value from mz_min up
    int mz_last = 0;        // highest integer mass with a count
    long long mz_hi = 0;    // upper end of the plot range
};

// The figures; the counts line and, with -p, the console table.
normalisation normalise(const settings& cfg, const spectrum& sp, const measured_spectrum& exp,
                        console& con);

// 100 * tmass[i] / tmax, or 0 when that has no finite value (tmax = 0).
double relative_intensity(const std::vector<double>& tmass, double tmax, int i);

}  // namespace vistra
