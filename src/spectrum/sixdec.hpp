#pragma once
// The number texts of the exact-mass dictionaries: values with 6 decimals, 16 columns wide, read
// as 128-bit reals and written back after every update.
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

// v rounded to 6 decimals as a sign and an exact count n of millionths, as "%.6Qf" rounds it;
// false where only the general conversion can tell (NaN, 10^11 or more, and values within
// rounding distance of a decimal tie).
bool sixdec_round(quad v, bool& neg, std::uint64_t& n);

// The value that sixdec_text(v) reads back as, sixdec_value(sixdec_text(v)), mostly without the
// text.
quad sixdec_stored(quad v);

}  // namespace vistra
