// placeholder until the module lands
#include "driver/cmdline.hpp"
namespace vistra {
void read_command_line(run_state&, int, const char* const*) {}
void choose_result_file(run_state&) {}
void print_banner(const run_state&) {}
}  // namespace vistra
