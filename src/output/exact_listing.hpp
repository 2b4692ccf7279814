#pragma once
// The exact-mass spectrum as both exact-mass files list it: every key of tdict in mass order with
// its value, its share of the largest value and its formula.
#include <string>
#include <vector>

#include "spectrum/accumulate.hpp"
#include "support/quadtext.hpp"

namespace vistra {

struct exact_peak {
    std::string key;       // 16 columns, as stored in tdict
    quad value = 0;        // tdict value read whole (0 when unreadable)
    quad scaled = 0;       // 1000 * value / amax (0 when that has no finite value)
    std::string formula;   // mdict formula without trailing blanks, cut before a NUL
    bool same_formula = false;   // the formula equals the one of the peak before it
};

struct exact_listing {
    std::vector<exact_peak> peaks;   // ascending mass; NaN last; equal masses by text
    quad amax = 0;                   // largest tdict value
};

// The formulas and scales of the peaks are looked up on up to `threads` threads.
exact_listing list_exact_masses(const spectrum& sp, int threads = 1);

// Accurate-mass scale 1000 * q / amax (multiplication first); 0 when amax is 0 or the value is
// not finite.
quad accurate_scale(quad q, quad amax);

// The tag of a peak whose formula repeats that of the peak before it in a file's own listing.
inline constexpr std::string_view iso_tag = "(iso)";

}  // namespace vistra
