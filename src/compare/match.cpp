// placeholder until the module lands
#include "compare/match.hpp"
namespace vistra {
void print_statistics(run_state&) {}
double match(const std::vector<double>&, const std::vector<exp_peak>&, double) { return 0; }
void print_match_score(run_state&) {}
}  // namespace vistra
