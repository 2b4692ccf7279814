#pragma once
#include <string>

#include "driver/run_state.hpp"

namespace vistra {

// Phase 8: have_exp, iexp, maxy, mz_exp_max from exp.dat when it exists.
void read_experimental(run_state& rs, const std::string& name = "exp.dat");

}  // namespace vistra
