#pragma once
// The number texts of the exact-mass dictionaries: values with 6 decimals, 16 columns wide, read
// as 128-bit reals and written back after every update.
#include <bit>
#include <cstdint>
#include <string>
#include <string_view>

#include "support/hashdict.hpp"
#include "support/quadtext.hpp"

namespace vistra {

// Value stored under key in d, read as a 128-bit real (first 16 characters, or the whole value
// when it was written wider); 0 when absent or unreadable.
quad floatv(std::string_view key, const dictionary_t& d);

// The 128-bit value of a number text, as read_quad gives it (0 when none); a text of at most 6
// decimals is taken as an exact count of millionths.
quad sixdec_value(std::string_view text);

// v with 6 decimals right-justified in 16 columns, byte for byte as quad_fixed(v, 16, 6).
std::string sixdec_text(quad v);

// The text of sixdec_text for a value that rounds to n millionths (n below 10^17), negative when
// neg, appended to out.
void append_sixdec(std::string& out, bool neg, std::uint64_t n);

// v rounded to 6 decimals as a sign and an exact count n of millionths, as "%.6Qf" rounds it
// (exact ties to even); false where only the general conversion can tell: NaN, the infinities
// and 10^11 or more.
bool sixdec_round(quad v, bool& neg, std::uint64_t& n);

// The value that sixdec_text(v) reads back as, sixdec_value(sixdec_text(v)), mostly without the
// text.
quad sixdec_stored(quad v);

// The millionths that the 128-bit sum quad_from_fixed(n, 6) + quad_from_fixed(c, 6) * quad(w)
// rounds to (sixdec_round), in integer arithmetic: exactly w times c is a binary fraction, and
// the sum lies within 2^-50 millionths of n + w * c, far too close to move the rounding unless
// that fraction is within 2^-40 of a half. False, and sum untouched, there and for everything
// else the bound does not cover: w negative (-0 too), infinite or NaN, n or w * c of 2^56 or
// more, c of 2^40 or more. Then only the quad operators can tell.
inline bool sixdec_add(std::uint64_t n, std::uint64_t c, double w, std::uint64_t& sum) {
    using u128 = unsigned __int128;
    constexpr std::uint64_t limit = std::uint64_t{1} << 56;
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(w);
    const int top = static_cast<int>(bits >> 52);   // the sign bit makes it 2048 or more
    if (top >= 0x7ff || n >= limit || c >= (std::uint64_t{1} << 40)) return false;
    // w = m * 2^e exactly, so w * c = x * 2^e with x below 2^93.
    std::uint64_t m = bits & ((std::uint64_t{1} << 52) - 1);
    int e = -1074;
    if (top != 0) {
        m |= std::uint64_t{1} << 52;
        e = top - 1075;
    }
    const u128 x = static_cast<u128>(c) * m;
    u128 whole = 0;
    std::uint64_t frac = 0;   // the fraction's first 64 bits
    if (x == 0) {
        // nothing to add
    } else if (e >= 0) {
        if (e >= 56 || x >= (limit >> e)) return false;
        whole = x << e;
    } else {
        const int s = -e;
        if (s < 128) whole = x >> s;
        if (s <= 64)
            frac = static_cast<std::uint64_t>(x << (64 - s));
        else if (s < 192)
            frac = static_cast<std::uint64_t>(x >> (s - 64));
    }
    if (whole >= limit) return false;
    constexpr std::uint64_t half = std::uint64_t{1} << 63, margin = std::uint64_t{1} << 24;
    if (frac - (half - margin) <= 2 * margin) return false;
    sum = n + static_cast<std::uint64_t>(whole) + (frac > half ? 1 : 0);
    return true;
}

}  // namespace vistra
