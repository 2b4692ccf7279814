#include "support/normdraw.hpp"

#include <array>
#include <chrono>
#include <cmath>

namespace vistra {

namespace {

// Polynomials over GF(2) of degree below 320, bit i the coefficient of x^i.
using poly = std::array<std::uint64_t, 5>;

bool coeff(const poly& p, int i) { return (p[static_cast<std::size_t>(i / 64)] >> (i % 64)) & 1u; }
void flip(poly& p, int i) { p[static_cast<std::size_t>(i / 64)] ^= std::uint64_t{1} << (i % 64); }

// The characteristic polynomial of the generator's state map (degree 256): the shortest linear
// recurrence of one state bit over 512 steps, found by Berlekamp-Massey.
poly characteristic() {
    constexpr int n = 512;
    std::array<bool, n> bit{};
    xoshiro256ss g = xoshiro256ss::seeded(1);
    for (bool& b : bit) {
        b = g.s[0] & 1u;
        g.next();
    }
    // c: connection polynomial, b: its copy at the last length change.
    std::array<bool, n + 1> c{}, b{}, t{};
    c[0] = b[0] = true;
    int len = 0, m = -1;
    for (int i = 0; i < n; ++i) {
        bool d = bit[static_cast<std::size_t>(i)];
        for (int j = 1; j <= len; ++j)
            d ^= c[static_cast<std::size_t>(j)] && bit[static_cast<std::size_t>(i - j)];
        if (!d) continue;
        t = c;
        for (int j = 0; j + i - m <= n; ++j)
            c[static_cast<std::size_t>(j + i - m)] ^= b[static_cast<std::size_t>(j)];
        if (2 * len <= i) {
            len = i + 1 - len;
            m = i;
            b = t;
        }
    }
    // The recurrence s[i] = sum c[j] s[i - j] has characteristic polynomial x^len + sum c[j] x^(len-j).
    poly p{};
    for (int j = 0; j <= len; ++j)
        if (c[static_cast<std::size_t>(j)]) flip(p, len - j);
    return p;
}

// a * b mod p, a and b of degree below 256, p of degree 256.
poly mul_mod(const poly& a, const poly& b, const poly& p) {
    poly r{};
    // Horner over b's coefficients, highest first: r = r * x + b_i * a, reduced at each step.
    for (int i = 255; i >= 0; --i) {
        std::uint64_t carry = 0;
        for (auto& w : r) {
            const std::uint64_t next = w >> 63;
            w = (w << 1) | carry;
            carry = next;
        }
        if (coeff(r, 256))
            for (std::size_t k = 0; k < r.size(); ++k) r[k] ^= p[k];
        if (coeff(b, i))
            for (std::size_t k = 0; k < r.size(); ++k) r[k] ^= a[k];
    }
    return r;
}

}  // namespace

void xoshiro256ss::advance(std::uint64_t steps) {
    static const poly p = characteristic();
    // x^steps mod p, by squaring.
    poly r{}, x{};
    flip(r, 0);
    flip(x, 1);
    for (std::uint64_t e = steps; e != 0; e >>= 1) {
        if (e & 1u) r = mul_mod(r, x, p);
        if (e > 1) x = mul_mod(x, x, p);
    }
    // The state after `steps` steps is r(M) applied to this one, M the state map.
    std::uint64_t acc[4] = {0, 0, 0, 0};
    for (int i = 0; i < 256; ++i) {
        if (coeff(r, i))
            for (int k = 0; k < 4; ++k) acc[k] ^= s[k];
        next();
    }
    for (int k = 0; k < 4; ++k) s[k] = acc[k];
}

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
