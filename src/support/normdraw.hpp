#pragma once
// The uniform generator and vary_energies, the normal draw of the weight broadening.
// The generator is written out here (xoshiro256**, seeded through splitmix64), so a run gives
// the same numbers on any machine and standard library.
#include <cstdint>

namespace vistra {

// xoshiro256** seeded through splitmix64: the generator of the random table, of the weight
// broadening and of the example-file generator. A value, so every user holds its own stream.
struct xoshiro256ss {
    std::uint64_t s[4];

    static constexpr xoshiro256ss seeded(std::uint64_t seed) {
        xoshiro256ss g{};
        for (auto& w : g.s) {
            std::uint64_t z = (seed += 0x9e3779b97f4a7c15ull);
            z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
            z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
            w = z ^ (z >> 31);
        }
        return g;
    }

    constexpr std::uint64_t next() {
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

    // The state `steps` outputs further on, as that many next() calls would leave it, at the
    // cost of a few hundred: the state advances by a linear map over GF(2), so that jumping is
    // a polynomial in that map.
    void advance(std::uint64_t steps);

private:
    static constexpr std::uint64_t rotl(std::uint64_t x, int k) {
        return (x << k) | (x >> (64 - k));
    }
};

// The fixed state every run's random table is drawn from.
inline constexpr xoshiro256ss initial_generator = xoshiro256ss::seeded(20210801);

// The uniform number strictly between 0 and 1 made of one 64-bit generator output.
double uniform_from_bits(std::uint64_t x);
inline double uniform_draw(xoshiro256ss& g) { return uniform_from_bits(g.next()); }

// A generator seeded from a clock with microsecond resolution.
xoshiro256ss clock_seeded_generator();

// Normal random number with mean `mean` and standard deviation mean*width (Box-Muller), from a
// generator seeded from the clock on every call. vary_energies is the run's own name for the draw
// that varies each fragment's weight under -w.
double vary_energies(double mean, double width);
// The same from the next two numbers of g, for a repeatable run.
double vary_energies(double mean, double width, xoshiro256ss& g);

// The Box-Muller step of vary_energies for given uniform numbers u1, u2 in (0,1): the cosine
// deviate when u1 > 0.5, else the sine deviate.
double box_muller(double mean, double width, double u1, double u2);

}  // namespace vistra
