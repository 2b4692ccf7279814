// The JCAMP-DX peak tables: result.jdx (integer masses, whole percent of tmax) and
// accuratemass.jdx (exact masses in mass order, scale 1000, labelled with their formulas).
#include "output/jcamp.hpp"

#include <algorithm>
#include <memory>
#include <cmath>
#include <vector>

#include "support/fields.hpp"
#include "support/output_file.hpp"

namespace vistra {

namespace {

void write_header(output_file& out, std::string_view title) {
    out.line(title);
    out.line("##JCAMP-DX=4.24");
    out.line("##DATA TYPE=MASS SPECTRUM");
    out.line("##XUNITS=M/Z");
    out.line("##YUNITS=RELATIVE INTENSITY");
}

}  // namespace

long long result_percent(double count, double tmax) {
    const double p = 100.0 * count / tmax;
    if (!std::isfinite(p)) return 0;
    double a = std::fabs(p);
    const double r = std::round(a);
    // 100 * x / x can come out as 99.99999999999999; such a value is the integer above it.
    if (r > a && r - a <= 1e-9 * r) a = r;
    // Beyond any field width: the field shows asterisks, and no conversion overflows.
    a = std::min(std::trunc(a), 1e17);
    const auto whole = static_cast<long long>(a);
    return p < 0 ? -whole : whole;
}

void write_result_jdx(const spectrum& sp, const normalisation& norm, console& con,
                      pending_outputs& files) {
    con.line(fields::free_line().text("Writing JCAMP file: result.jdx ..."));
    con.line(fields::free_line());
    auto file = std::make_unique<output_file>("result.jdx");
    output_file& out = *file;
    write_header(out, "##TITLE=Theoretical in-silico spectrum (Zurak)");

    constexpr int first = 10;   // fixed range, whatever the lower mass limit
    long long npoints = 0;
    for (int i = first; i <= max_mz; ++i)
        if (sp.tmass[static_cast<std::size_t>(i)] != 0.0) ++npoints;
    out.line("##NPOINTS=" + std::to_string(npoints));
    out.line("##PEAK TABLE=(XY..XY) 1");
    for (int i = first; i <= max_mz; ++i) {
        const double t = sp.tmass[static_cast<std::size_t>(i)];
        if (t == 0.0) continue;
        out.line(fields::fixed_field(i, 12, 6) + fields::int_field(result_percent(t, norm.tmax), 8));
    }
    out.line("##END=");
    files.add(std::move(file));
}

void write_accuratemass_jdx(const exact_listing& listing, console& con, pending_outputs& files) {
    con.line(fields::free_line().text("open file accuratemass.jdx"));
    auto file = std::make_unique<output_file>("accuratemass.jdx");
    output_file& out = *file;
    write_header(out, "##TITLE=Theoretical in-silico spectrum (TELVAN)");
    con.line(fields::free_line().text("***********"));
    con.line(fields::free_line().text("write accurate mass..."));
    con.line(fields::free_line().text("normalizing m/z"));

    long long npoints = 0;
    for (const exact_peak& p : listing.peaks)
        if (p.scaled >= 1) ++npoints;
    out.line("##NPOINTS=" + std::to_string(npoints));
    out.line("##PEAK TABLE=(XY..XY) 1");

    // The tag marks a listed peak whose formula is that of the listed peak before it.
    const std::string* formula_former = nullptr;
    for (const exact_peak& p : listing.peaks) {
        if (!(p.scaled >= 1)) continue;
        const bool iso = formula_former ? p.formula == *formula_former : p.formula.empty();
        std::string label(1, '"');
        label += fields::trim_right(p.formula);
        if (iso) label += iso_tag;
        label += '"';
        const std::size_t lead = std::min(p.key.find_first_not_of(' '), p.key.size());
        out.line(fields::text_field(std::string_view(p.key).substr(lead), 16) + "  " +
                 quad_fixed_field(p.scaled, 7, 2) + "  " + fields::text_field(label, 40));
        formula_former = &p.formula;
    }
    out.line("##END=");
    files.add(std::move(file));
}

}  // namespace vistra
