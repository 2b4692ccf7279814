#pragma once
// 128-bit reals to and from their decimal texts.
#include <cstdint>
#include <string>
#include <string_view>

namespace vistra {

using quad = __float128;

// One number read from text by the free-form rules of the result file: leading blanks (and
// commas) skipped, decimal or exponent form with E, e, D or d. ok is false when no number stands
// there.
quad read_quad(std::string_view text, bool& ok);

// Fixed point with d decimals right-justified in w columns, through quadmath_snprintf. A value
// too wide is written with all its digits (wider than w), so that it can be read back whole.
std::string quad_fixed(quad value, int w, int d);

// Same, with w asterisks when the value does not fit (for display fields).
std::string quad_fixed_field(quad value, int w, int d);

// value rounded to d decimals (0..9) as a sign and an exact count n of 10^-d, as "%.*Qf" rounds
// it (the exact binary value, ties to even); false for NaN, the infinities and a rounded value
// of 10^17 or more.
bool quad_round_fixed(quad value, int d, bool& neg, std::uint64_t& n);

// n / 10^d (d 0..9) correctly rounded, the same bits as static_cast<quad>(n) / 10^d.
quad quad_from_fixed(std::uint64_t n, int d);

}  // namespace vistra
