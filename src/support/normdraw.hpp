#pragma once
// The process-wide uniform generator and vary_energies, the normal draw of the weight broadening.
// The generator is written out here (xoshiro256**, seeded through splitmix64), so a run gives
// the same numbers on any machine and standard library.
#include <cstdint>

namespace vistra {

// Uniform number strictly between 0 and 1.
double uniform_draw();
// Back to the fixed initial state that every run starts from.
void uniform_reset();
// Re-seed from a clock with at least microsecond resolution.
void uniform_seed_from_clock();
// Re-seed from a given number (the clock path ends here; tests use it directly).
void uniform_seed(std::uint64_t seed);

// The uniform number that uniform_draw makes of one 64-bit generator output.
double uniform_from_bits(std::uint64_t x);

// Normal random number with mean `mean` and standard deviation mean*width (Box-Muller); re-seeds
// the generator from the clock on every call.
double vary_energies(double mean, double width);

// The Box-Muller step of vary_energies for given uniform numbers u1, u2 in (0,1): the cosine
// deviate when u1 > 0.5, else the sine deviate.
double box_muller(double mean, double width, double u1, double u2);

}  // namespace vistra
