#pragma once
#include "driver/settings.hpp"
#include "support/console.hpp"

namespace vistra {

// Options from arguments 1..9 (substring matching, value from the next argument, later wins).
settings read_command_line(int argc, const char* const* argv);
// The settings with the result file and its layout, unless -f named one (then the layout follows
// the name).
settings choose_result_file(settings cfg);
// Banner and the echo of the settings.
void print_banner(const settings& cfg, console& con);

}  // namespace vistra
