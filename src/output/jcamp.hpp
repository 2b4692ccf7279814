#pragma once
#include "driver/run_state.hpp"

namespace vistra {

void write_result_jdx(run_state& rs);
// Also leaves rs.tkey_list sorted by mass and rs.amax for the formula list.
void write_accuratemass_jdx(run_state& rs);

// -1 when the value of a is less than that of b, else +1.
int cmp_function(std::string_view a, std::string_view b);

}  // namespace vistra
