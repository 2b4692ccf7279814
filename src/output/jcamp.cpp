// placeholder until the module lands
#include "output/jcamp.hpp"
namespace vistra {
void write_result_jdx(run_state&) {}
void write_accuratemass_jdx(run_state&) {}
int cmp_function(std::string_view, std::string_view) { return 1; }
}  // namespace vistra
