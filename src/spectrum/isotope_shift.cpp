/*
 * Reduces a formula text to a composition, subtracts that composition's monoisotopic mass from the
 * peak's and rounds; a text without atoms is refused there too.
 */
#include "spectrum/isotope_shift.hpp"

#include <cmath>

namespace vistra {

std::optional<long long> isotope_shift(double exact_mass, const composition& c) {
    const std::optional<double> mono = monoisotopic_mass(c);
    // An empty composition needs its own test, because its monoisotopic mass is a valid 0.0 rather
    // than nothing.
    if (c.empty() || !mono) return std::nullopt;
    const double d = std::round(exact_mass - *mono);
    // Also refuses NaN, so that no non-finite value is converted.
    if (!(std::fabs(d) <= 1e9)) return std::nullopt;
    return static_cast<long long>(d);
}

std::optional<long long> isotope_shift(double exact_mass, std::string_view formula) {
    const std::optional<composition> c = parse_sum_formula(formula);
    if (!c) return std::nullopt;
    return isotope_shift(exact_mass, *c);
}

std::string shift_text(long long shift) {
    if (shift == 0) return "M";
    return (shift > 0 ? "M+" : "M-") + std::to_string(shift > 0 ? shift : -shift);
}

}  // namespace vistra
