#pragma once
// How far an exact-mass peak lies from the monoisotopic mass of its formula, in whole mass units:
// 0 for the monoisotopic peak, 2 for the peak of one 37Cl or two 13C (written "M+2").
#include <optional>
#include <string>
#include <string_view>

#include "spectrum/molecule.hpp"

namespace vistra {

// round(exact_mass - monoisotopic mass of c), the monoisotopic mass taken from each element's
// most abundant isotope (so a lighter isotope, such as 46Ti beside 48Ti, gives a negative shift).
// Rounding the difference rather than the exact mass keeps the shift right for heavy fragments
// whose mass defect passes half a unit. Nothing when c has no atoms or an element without isotope data, the
// mass is not finite, or the shift lies beyond +-1e9.
std::optional<long long> isotope_shift(double exact_mass, const composition& c);
// The same for a sum formula as the second pass writes it ("C2H4O1"); nothing for a text that is
// no such formula.
std::optional<long long> isotope_shift(double exact_mass, std::string_view formula);

// "M+2", "M-1"; "M" for 0.
std::string shift_text(long long shift);

}  // namespace vistra
