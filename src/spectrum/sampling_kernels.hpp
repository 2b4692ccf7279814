#pragma once
// For tests and benchmarks that compare the kernels of the sampler's event search: the sampler
// with the kernels chosen. A run always takes the best this processor has.
#include <span>
#include <vector>

#include "spectrum/sampling.hpp"
#include "spectrum/sampling_events.hpp"

namespace vistra {

// sample_compositions with the event search in `kernels`; the same result for every kernel set.
// Throws std::invalid_argument, besides, for kernels this processor cannot run.
std::vector<sum_counts> sample_compositions(const double* rnd, long long rows, int ndraw,
                                            std::span<const sampling_composition> comps,
                                            const sampling_options& opt, sampling_kernels kernels);

}  // namespace vistra
