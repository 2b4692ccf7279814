#pragma once
#include "driver/run_state.hpp"

namespace vistra {

// tmax, mz_last, mz_hi; the counts line and, with -p, the console table.
void normalise(run_state& rs);

// 100 * tmass[i] / tmax, or 0 when that has no finite value (tmax = 0).
double relative_intensity(const run_state& rs, int i);

}  // namespace vistra
