// placeholder until the module lands
#include "output/normalise.hpp"
namespace vistra {
void normalise(run_state&) {}
double relative_intensity(const run_state&, int) { return 0; }
}  // namespace vistra
