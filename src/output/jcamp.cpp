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

void append_header(std::string& text, std::string_view title) {
    text += title;
    text += "\n##JCAMP-DX=4.24\n##DATA TYPE=MASS SPECTRUM\n##XUNITS=M/Z\n##YUNITS=RELATIVE INTENSITY\n";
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

std::string result_jdx_text(const spectrum& sp, const normalisation& norm) {
    std::string text;
    append_header(text, "##TITLE=Theoretical in-silico spectrum (Zurak)");
    constexpr int first = 10;   // fixed range, whatever the lower mass limit
    long long npoints = 0;
    for (int i = first; i <= max_mz; ++i)
        if (sp.tmass[static_cast<std::size_t>(i)] != 0.0) ++npoints;
    text += "##NPOINTS=" + std::to_string(npoints) + "\n##PEAK TABLE=(XY..XY) 1\n";
    for (int i = first; i <= max_mz; ++i) {
        const double t = sp.tmass[static_cast<std::size_t>(i)];
        if (t == 0.0) continue;
        text += fields::fixed_field(i, 12, 6);
        text += fields::int_field(result_percent(t, norm.tmax), 8);
        text += '\n';
    }
    text += "##END=\n";
    return text;
}

void write_result_jdx(const spectrum& sp, const normalisation& norm, console& con,
                      pending_outputs& files) {
    con.line(fields::free_line().text("Writing JCAMP file: result.jdx ..."));
    con.line(fields::free_line());
    auto file = std::make_unique<output_file>("result.jdx");
    file->write(result_jdx_text(sp, norm));
    files.add(std::move(file));
}

void accuratemass_jdx_text(const exact_listing& listing, int threads, const text_sink& put) {
    // A peak is listed from scale 1 up. The tag marks a listed peak whose formula is that of the
    // listed peak before it. Slices are formatted side by side, each but its first listed line,
    // whose tag depends on the slices before; those lines are made as the slices are joined.
    struct slice_lines {
        std::string text;
        std::size_t first = 0, last = 0;   // the first and last listed peak, when count > 0
        long long count = 0;
    };
    std::vector<slice_lines> slices(slice_count(listing, threads));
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
    for_each_slice(listing, threads, [&](std::size_t t, std::size_t begin, std::size_t end) {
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
    std::string text;
    append_header(text, "##TITLE=Theoretical in-silico spectrum (TELVAN)");
    text += "##NPOINTS=" + std::to_string(npoints) + "\n##PEAK TABLE=(XY..XY) 1\n";
    const exact_peak* former = nullptr;   // the last listed peak so far
    std::string label;
    for (const slice_lines& s : slices) {
        if (s.count == 0) continue;
        const exact_peak& p = listing.peaks[s.first];
        add_line(text, p, former ? p.formula == former->formula : p.formula.empty(), label);
        put(text);
        text.clear();
        put(s.text);
        former = &listing.peaks[s.last];
    }
    text += "##END=\n";
    put(text);
}

std::string accuratemass_jdx_text(const exact_listing& listing, int threads) {
    std::string text;
    accuratemass_jdx_text(listing, threads, [&text](std::string_view piece) { text += piece; });
    return text;
}

void write_accuratemass_jdx(const exact_listing& listing, int threads, console& con,
                            pending_outputs& files) {
    con.line(fields::free_line().text("open file accuratemass.jdx"));
    auto file = std::make_unique<output_file>("accuratemass.jdx");
    con.line(fields::free_line().text("***********"));
    con.line(fields::free_line().text("write accurate mass..."));
    con.line(fields::free_line().text("normalizing m/z"));
    accuratemass_jdx_text(listing, threads, [&file](std::string_view piece) { file->write(piece); });
    files.add(std::move(file));
}

}  // namespace vistra
