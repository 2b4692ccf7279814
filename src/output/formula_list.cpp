// placeholder until the module lands
#include "output/formula_list.hpp"
namespace vistra {
void write_formula_list(run_state&) {}
}  // namespace vistra
