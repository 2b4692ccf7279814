// placeholder until the module lands
#include "support/normdraw.hpp"
namespace vistra {
double uniform_draw() { return 0.5; }
void uniform_reset() {}
void uniform_seed_from_clock() {}
void uniform_seed(std::uint64_t) {}
double vary_energies(double mean, double) { return mean; }
}  // namespace vistra
