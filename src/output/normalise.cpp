// The 100 % reference of the integer-mass spectrum, the plot range and the console table.
// tmass is never scaled in place: every writer divides by tmax when it writes.
#include "output/normalise.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "support/fields.hpp"

namespace vistra {

namespace {

// Integers that fit a long long and any field of the program; larger magnitudes (and NaN)
// become a value that no field holds, so the field shows asterisks instead of an overflowed
// conversion.
long long truncated_for_field(double v) {
    constexpr double limit = 1e17;
    if (!(std::fabs(v) < limit)) return static_cast<long long>(v < 0 ? -limit : limit);
    return static_cast<long long>(std::trunc(v));
}

void print(run_state& rs, const fields::free_line& line) { *rs.out << line.str() << '\n'; }

}  // namespace

double relative_intensity(const run_state& rs, int i) {
    if (i < 1 || i > max_mz || static_cast<std::size_t>(i) >= rs.tmass.size()) return 0.0;
    const double r = 100.0 * rs.tmass[i] / rs.tmax;
    return std::isfinite(r) ? r : 0.0;
}

void normalise(run_state& rs) {
    // A lower limit below 1 starts at the first mass; above max_mz the range is empty.
    const int lo = std::max(rs.mz_min, 1);
    const int hi = std::min<int>(max_mz, static_cast<int>(rs.tmass.size()) - 1);

    rs.mz_last = 0;
    bool any = false;
    double tmax = 0.0;
    for (int i = lo; i <= hi; ++i) {
        const double t = rs.tmass[i];
        if (t != 0.0) rs.mz_last = i;
        if (std::isnan(t)) continue;
        if (!any || t > tmax) tmax = t;
        any = true;
    }
    rs.tmax = tmax;
    rs.mz_hi = std::max<long long>(rs.mz_exp_max, rs.mz_last);

    fields::free_line counts;
    counts.text("Theoretical counts in 100 % signal:");
    if (std::isfinite(rs.tmax) && std::fabs(rs.tmax) < 9e18)
        counts.num(static_cast<long long>(std::trunc(rs.tmax)));
    else
        counts.num(std::trunc(rs.tmax));
    print(rs, counts);

    if (!rs.print_tab) return;
    print(rs, fields::free_line().text("mass % intensity  counts   Int. exptl"));

    // Experimental intensity per row: the last peak (in reading order) whose truncated m/z is
    // the row's mass.
    std::vector<double> exp_at(max_mz + 1, 0.0);
    for (const exp_peak& p : rs.iexp) {
        if (!(p.mz >= 1.0 && p.mz < max_mz + 1.0)) continue;   // NaN and out-of-range too
        exp_at[static_cast<int>(p.mz)] = p.inten;
    }

    for (int i = lo; i <= hi; ++i) {
        if (rs.tmass[i] == 0.0) continue;
        std::string row = fields::int_field(i, 8);
        row += fields::fixed_field(relative_intensity(rs, i), 8, 2);
        row += fields::int_field(truncated_for_field(rs.tmass[i]), 8);
        row += fields::fixed_field(exp_at[i] / rs.maxy, 8, 2);
        *rs.out << row << '\n';
    }
}

}  // namespace vistra
