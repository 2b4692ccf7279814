#pragma once
#include <vector>

#include "driver/run_state.hpp"

namespace vistra {

// The three agreement figures (only when exp.dat was present).
void print_statistics(run_state& rs);

// Composite match score of the theoretical counts against peaks whose intensities are already in
// percent; NaN where the score has no value.
double match(const std::vector<double>& tmass, const std::vector<exp_peak>& iexp, double tmax);

// Scales iexp to percent, computes and prints the score block (only when exp.dat was present).
void print_match_score(run_state& rs);

}  // namespace vistra
