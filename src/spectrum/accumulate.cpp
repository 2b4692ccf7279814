// placeholder until the module lands
#include "spectrum/accumulate.hpp"
namespace vistra {
void draw_random_table(run_state&) {}
void second_pass(run_state&) {}
quad floatv(std::string_view, const dictionary_t&) { return 0; }
std::string sum_formula(const run_state&) { return {}; }
}  // namespace vistra
