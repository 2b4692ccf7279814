#include "support/normdraw.hpp"

#include <chrono>
#include <cmath>

namespace vistra {

double uniform_from_bits(std::uint64_t x) {
    // The top 53 bits, centred in their interval. For the largest of them the sum rounds up to
    // 2^53 and the product would be exactly 1, so that one is held just below 1.
    double u = (static_cast<double>(x >> 11) + 0.5) * 0x1p-53;
    return u < 1.0 ? u : 0x1.fffffffffffffp-1;
}

xoshiro256ss clock_seeded_generator() {
    auto now = std::chrono::system_clock::now().time_since_epoch();
    auto us = std::chrono::duration_cast<std::chrono::microseconds>(now).count();
    return xoshiro256ss::seeded(static_cast<std::uint64_t>(us));
}

double box_muller(double mean, double width, double u1, double u2) {
    const double s = mean * width;
    const double r = std::sqrt(-2.0 * std::log(u1));
    const double phi = 6.283185307179586 * u2;
    return u1 > 0.5 ? mean + s * r * std::cos(phi) : mean + s * r * std::sin(phi);
}

double vary_energies(double mean, double width, xoshiro256ss& g) {
    const double u1 = uniform_draw(g);
    const double u2 = uniform_draw(g);
    return box_muller(mean, width, u1, u2);
}

double vary_energies(double mean, double width) {
    xoshiro256ss g = clock_seeded_generator();
    return vary_energies(mean, width, g);
}

}  // namespace vistra
