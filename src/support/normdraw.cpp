#include "support/normdraw.hpp"

#include <chrono>
#include <cmath>

namespace vistra {
namespace {

struct xoshiro_state {
    std::uint64_t s[4];
};

constexpr std::uint64_t splitmix64(std::uint64_t& x) {
    std::uint64_t z = (x += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
}

constexpr xoshiro_state state_of(std::uint64_t seed) {
    xoshiro_state st{};
    for (auto& w : st.s) w = splitmix64(seed);
    return st;
}

constexpr std::uint64_t initial_seed = 20210801;
constexpr xoshiro_state initial_state = state_of(initial_seed);

// Constant-initialised, so it is in place before any other static code could draw.
xoshiro_state state = initial_state;

// The two deviates of the last vary_energies call: cosine, sine.
double e_array[2] = {0.0, 0.0};

constexpr std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

std::uint64_t next_bits() {
    std::uint64_t* s = state.s;
    const std::uint64_t result = rotl(s[1] * 5, 7) * 9;
    const std::uint64_t t = s[1] << 17;
    s[2] ^= s[0];
    s[3] ^= s[1];
    s[1] ^= s[2];
    s[0] ^= s[3];
    s[2] ^= t;
    s[3] = rotl(s[3], 45);
    return result;
}

}  // namespace

double uniform_from_bits(std::uint64_t x) {
    // The top 53 bits, centred in their interval. For the largest of them the sum rounds up to
    // 2^53 and the product would be exactly 1, so that one is held just below 1.
    double u = (static_cast<double>(x >> 11) + 0.5) * 0x1p-53;
    return u < 1.0 ? u : 0x1.fffffffffffffp-1;
}

double uniform_draw() { return uniform_from_bits(next_bits()); }

void uniform_reset() { state = initial_state; }

void uniform_seed(std::uint64_t seed) { state = state_of(seed); }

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
