#pragma once
#include "driver/run_state.hpp"

namespace vistra {

void write_formula_list(run_state& rs);

}  // namespace vistra
