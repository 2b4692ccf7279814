#include "support/normdraw.hpp"

#include <chrono>
#include <cmath>

namespace vistra {
namespace {

constexpr std::uint64_t initial_seed = 20210801;
constexpr xoshiro256ss initial_state = xoshiro256ss::seeded(initial_seed);

// Constant-initialised, so it is in place before any other static code could draw.
xoshiro256ss state = initial_state;

// The two deviates of the last vary_energies call: cosine, sine.
double e_array[2] = {0.0, 0.0};

}  // namespace

double uniform_from_bits(std::uint64_t x) {
    // The top 53 bits, centred in their interval. For the largest of them the sum rounds up to
    // 2^53 and the product would be exactly 1, so that one is held just below 1.
    double u = (static_cast<double>(x >> 11) + 0.5) * 0x1p-53;
    return u < 1.0 ? u : 0x1.fffffffffffffp-1;
}

double uniform_draw() { return uniform_from_bits(state.next()); }

void uniform_reset() { state = initial_state; }

void uniform_seed(std::uint64_t seed) { state = xoshiro256ss::seeded(seed); }

void uniform_seed_from_clock() {
    auto now = std::chrono::system_clock::now().time_since_epoch();
    auto us = std::chrono::duration_cast<std::chrono::microseconds>(now).count();
    uniform_seed(static_cast<std::uint64_t>(us));
}

double box_muller(double mean, double width, double u1, double u2) {
    const double s = mean * width;
    const double r = std::sqrt(-2.0 * std::log(u1));
    const double phi = 6.283185307179586 * u2;
    e_array[0] = mean + s * r * std::cos(phi);
    e_array[1] = mean + s * r * std::sin(phi);
    return u1 > 0.5 ? e_array[0] : e_array[1];
}

double vary_energies(double mean, double width) {
    uniform_seed_from_clock();
    const double u1 = uniform_draw();
    const double u2 = uniform_draw();
    return box_muller(mean, width, u1, u2);
}

}  // namespace vistra
