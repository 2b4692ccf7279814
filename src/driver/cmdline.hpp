#pragma once
#include "driver/settings.hpp"
#include "support/console.hpp"

namespace vistra {

// Options from arguments 1..9 (substring matching, value from the next argument, later wins).
// A value read otherwise than it was typed is worth a warning through con; the run goes on with
// the value as read.
settings read_command_line(int argc, const char* const* argv, console& con);
// The thread count (VISTRA_THREADS, else the machine's hardware threads) and the broadening seed
// (VISTRA_SEED); a value that is not a number of the right kind stops the run. VISTRA_TIMES set
// to anything but empty or 0 asks for the phases' wall times.
settings read_environment(settings cfg);
// The settings with the result file and its layout, unless -f named one (then the layout follows
// the name).
settings choose_result_file(settings cfg);
// Banner and the echo of the settings.
void print_banner(const settings& cfg, console& con);

}  // namespace vistra
