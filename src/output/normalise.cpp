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

}  // namespace

double relative_intensity(const std::vector<double>& tmass, double tmax, int i) {
    if (i < 1 || i > max_mz || static_cast<std::size_t>(i) >= tmass.size()) return 0.0;
    const double r = 100.0 * tmass[static_cast<std::size_t>(i)] / tmax;
    return std::isfinite(r) ? r : 0.0;
}

normalisation normalise(const settings& cfg, const spectrum& sp, const measured_spectrum& exp,
                        console& con) {
    const std::vector<double>& tmass = sp.tmass;
    // A lower limit below 1 starts at the first mass; above max_mz the range is empty.
    const int lo = std::max(cfg.mz_min, 1);
    const int hi = std::min<int>(max_mz, static_cast<int>(tmass.size()) - 1);

    normalisation n;
    bool any = false;
    double tmax = 0.0;
    for (int i = lo; i <= hi; ++i) {
        const double t = tmass[static_cast<std::size_t>(i)];
        if (t != 0.0) n.mz_last = i;
        // A NaN count is no candidate for the reference: it would make every share undefined.
        if (std::isnan(t)) continue;
        if (!any || t > tmax) tmax = t;
        any = true;
    }
    n.tmax = tmax;
    n.mz_hi = std::max<long long>(exp.mz_exp_max, n.mz_last);

    fields::free_line counts;
    counts.text("Theoretical counts in 100 % signal:");
    if (std::isfinite(n.tmax) && std::fabs(n.tmax) < 9e18)
        counts.num(static_cast<long long>(std::trunc(n.tmax)));
    else
        counts.num(std::trunc(n.tmax));
    con.line(counts);

    if (!cfg.print_tab) return n;
    con.line(fields::free_line().text("mass % intensity  counts   Int. exptl"));

    // Experimental intensity per row: the last peak (in reading order) whose truncated m/z is
    // the row's mass.
    std::vector<double> exp_at(max_mz + 1, 0.0);
    for (const exp_peak& p : exp.iexp) {
        if (!(p.mz >= 1.0 && p.mz < max_mz + 1.0)) continue;   // NaN and out-of-range too
        exp_at[static_cast<std::size_t>(p.mz)] = p.inten;
    }

    for (int i = lo; i <= hi; ++i) {
        const double t = tmass[static_cast<std::size_t>(i)];
        if (t == 0.0) continue;
        std::string row = fields::int_field(i, 8);
        row += fields::fixed_field(relative_intensity(tmass, n.tmax, i), 8, 2);
        row += fields::int_field(truncated_for_field(t), 8);
        row += fields::fixed_field(exp_at[static_cast<std::size_t>(i)] / exp.maxy, 8, 2);
        con.line(row);
    }
    return n;
}

}  // namespace vistra
