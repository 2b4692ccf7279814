// The JCAMP-DX peak tables: result.jdx (integer masses, whole percent of tmax) and
// accuratemass.jdx (exact masses in mass order, scale 1000, labelled with their formulas).
#include "output/jcamp.hpp"

#include <algorithm>
#include <memory>
#include <cmath>
#include <cstring>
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

// v >= 1 as a test of its bits (a quad comparison is a call): a positive quad's bits order as
// integers as its values do, NaNs above infinity.
bool at_least_one(quad v) {
    unsigned __int128 bits;
    std::memcpy(&bits, &v, sizeof v);
    constexpr unsigned __int128 one = static_cast<unsigned __int128>(0x3fff) << 112;
    constexpr unsigned __int128 inf = static_cast<unsigned __int128>(0x7fff) << 112;
    return bits >= one && bits <= inf;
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
    // listed peak before it. Slices are formatted side by side, each but its first listed line,
    // whose tag depends on the slices before; those lines are made as the slices are written.
    struct slice_lines {
        std::string text;
        std::size_t first = 0, last = 0;   // the first and last listed peak, when count > 0
        long long count = 0;
    };
    std::vector<slice_lines> slices(slice_count(listing));
    const auto add_line = [](std::string& text, const exact_peak& p, bool iso, std::string& label) {
        label.assign(1, '"');
        label += p.formula;   // stored without trailing blanks
        if (iso) label += iso_tag;
        label += '"';
        const std::size_t lead = std::min(p.key.find_first_not_of(' '), p.key.size());
        fields::append_text_field(text, p.key.substr(lead), 16);
        text += "  ";
        text += p.scaled_text;
        text += "  ";
        fields::append_text_field(text, label, 40);
        text += '\n';
    };
    for_each_slice(listing, [&](std::size_t t, std::size_t begin, std::size_t end) {
        slice_lines& s = slices[t];
        std::string label;
        const std::string_view* formula_former = nullptr;
        for (std::size_t i = begin; i < end; ++i) {
            const exact_peak& p = listing.peaks[i];
            if (!at_least_one(p.scaled)) continue;
            prefetch_texts(listing, i + 8);
            if (s.count++ == 0) {
                s.first = i;
                s.text.reserve((end - i) * 67);
            } else {
                add_line(s.text, p, p.formula == *formula_former, label);
            }
            formula_former = &p.formula;
            s.last = i;
        }
    });
    long long npoints = 0;
    for (const slice_lines& s : slices) npoints += s.count;
    out.line("##NPOINTS=" + std::to_string(npoints));
    out.line("##PEAK TABLE=(XY..XY) 1");
    const exact_peak* former = nullptr;   // the last listed peak so far
    std::string line, label;
    for (const slice_lines& s : slices) {
        if (s.count == 0) continue;
        const exact_peak& p = listing.peaks[s.first];
        line.clear();
        add_line(line, p, former ? p.formula == former->formula : p.formula.empty(), label);
        out.write(line);
        out.write(s.text);
        former = &listing.peaks[s.last];
    }
    out.line("##END=");
    files.add(std::move(file));
}

}  // namespace vistra
