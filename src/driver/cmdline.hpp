#pragma once
#include "driver/run_state.hpp"

namespace vistra {

// Options from arguments 1..9 (substring matching, value from the next argument, later wins).
void read_command_line(run_state& rs, int argc, const char* const* argv);
// The result file and its layout, unless -f named one (then the layout follows the name).
void choose_result_file(run_state& rs);
// Banner and the echo of the settings.
void print_banner(const run_state& rs);

}  // namespace vistra
