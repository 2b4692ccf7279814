#pragma once
#include <string>
#include <string_view>

#include "driver/run_state.hpp"

namespace vistra {

void write_result_jdx(run_state& rs);
// Also leaves rs.tkey_list sorted by mass and rs.amax for the formula list.
void write_accuratemass_jdx(run_state& rs);

// -1 when the value of a is less than that of b, else +1.
int cmp_function(std::string_view a, std::string_view b);

// Whole percent of result.jdx: 100 * count / tmax truncated toward zero, where a value a hair
// below an integer (rounding noise, 1e-9 relative) counts as that integer; 0 when not finite.
long long result_percent(double count, double tmax);

// The tdict value of key read whole as a 128-bit real (0 when absent or unreadable).
quad tdict_value(const run_state& rs, const std::string& key);

// Accurate-mass scale 1000 * q / amax (multiplication first); 0 when amax is 0 or the value is
// not finite.
quad accurate_scale(quad q, quad amax);

// The mdict formula of key, blank-filled to 80 characters (a longer one is kept whole), cut
// before its first NUL.
std::string formula_text(const run_state& rs, const std::string& key);

}  // namespace vistra
