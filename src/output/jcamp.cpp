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

    // A peak is listed from scale 1 up. The tag marks a listed peak whose formula is that of the
    // listed peak before it. Each slice counts its listed peaks and notes its last one first, so
    // that the next slice knows the formula before its own; then all are formatted side by side.
    const std::size_t nt = slice_count(listing);
    const auto listed = [&](std::size_t i) { return listing.peaks[i].scaled >= 1; };
    std::vector<long long> count(nt, 0);
    std::vector<const std::string_view*> last(nt, nullptr);
    for_each_slice(listing, [&](std::size_t t, std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            if (!listed(i)) continue;
            ++count[t];
            last[t] = &listing.peaks[i].formula;
        }
    });
    long long npoints = 0;
    std::vector<const std::string_view*> former(nt, nullptr);   // before the slice's first peak
    for (std::size_t t = 0; t < nt; ++t) {
        npoints += count[t];
        if (t + 1 < nt) former[t + 1] = last[t] ? last[t] : former[t];
    }
    out.line("##NPOINTS=" + std::to_string(npoints));
    out.line("##PEAK TABLE=(XY..XY) 1");

    std::vector<std::string> blocks(nt);
    for_each_slice(listing, [&](std::size_t t, std::size_t begin, std::size_t end) {
        std::string& text = blocks[t];
        text.reserve(static_cast<std::size_t>(count[t]) * 67);
        std::string label;
        const std::string_view* formula_former = former[t];
        for (std::size_t i = begin; i < end; ++i) {
            if (!listed(i)) continue;
            prefetch_texts(listing, i + 8);
            const exact_peak& p = listing.peaks[i];
            const bool iso = formula_former ? p.formula == *formula_former : p.formula.empty();
            label.assign(1, '"');
            label += fields::trim_right(p.formula);
            if (iso) label += iso_tag;
            label += '"';
            const std::size_t lead = std::min(p.key.find_first_not_of(' '), p.key.size());
            fields::append_text_field(text, p.key.substr(lead), 16);
            text += "  ";
            text += p.scaled_text;
            text += "  ";
            fields::append_text_field(text, label, 40);
            text += '\n';
            formula_former = &p.formula;
        }
    });
    for (const std::string& text : blocks) out.write(text);
    out.line("##END=");
    files.add(std::move(file));
}

}  // namespace vistra
