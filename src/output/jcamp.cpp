// The JCAMP-DX peak tables: result.jdx (integer masses, whole percent of tmax) and
// accuratemass.jdx (exact masses sorted by value, scale 1000, labelled with their formulas).
#include "output/jcamp.hpp"

#include <algorithm>
#include <memory>
#include <cmath>
#include <vector>

#include "support/fields.hpp"
#include "support/output_file.hpp"

namespace vistra {

namespace {

void print(run_state& rs, const fields::free_line& line) { *rs.out << line.str() << '\n'; }

void write_header(output_file& out, std::string_view title) {
    out.line(title);
    out.line("##JCAMP-DX=4.24");
    out.line("##DATA TYPE=MASS SPECTRUM");
    out.line("##XUNITS=M/Z");
    out.line("##YUNITS=RELATIVE INTENSITY");
}

bool is_nan(quad v) { return v != v; }

struct sort_entry {
    std::string key;
    quad value = 0;   // the key read as a number, once
};

}  // namespace

int cmp_function(std::string_view a, std::string_view b) {
    bool ok_a = false, ok_b = false;
    const quad qa = read_quad(a, ok_a);
    const quad qb = read_quad(b, ok_b);
    return (ok_a ? qa : 0) < (ok_b ? qb : 0) ? -1 : 1;
}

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

quad tdict_value(const run_state& rs, const std::string& key) {
    const std::string* text = rs.tdict.lookup(key);
    if (!text) return 0;
    bool ok = false;
    const quad q = read_quad(*text, ok);   // the whole text: wide sums keep all their digits
    return ok ? q : 0;
}

quad accurate_scale(quad q, quad amax) {
    if (amax == 0) return 0;
    const quad v = 1000 * q / amax;
    if (is_nan(v) || v - v != 0) return 0;   // NaN or infinite
    return v;
}

std::string formula_text(const run_state& rs, const std::string& key) {
    const std::string* f = rs.mdict.lookup(key);
    std::string_view text = f ? std::string_view(*f) : std::string_view();
    // A NUL would end the formula for any C reader of the file; it is not written.
    if (const auto nul = text.find('\0'); nul != std::string_view::npos) text = text.substr(0, nul);
    // Blank-filled to 80, but never cut: two long formulas may differ only after column 80.
    std::string formula(fields::trim_right(text));
    if (formula.size() < 80) formula.resize(80, ' ');
    return formula;
}

void write_result_jdx(run_state& rs) {
    print(rs, fields::free_line().text("Writing JCAMP file: result.jdx ..."));
    print(rs, fields::free_line());
    auto file = std::make_unique<output_file>("result.jdx");
    output_file& out = *file;
    write_header(out, "##TITLE=Theoretical in-silico spectrum (Zurak)");

    constexpr int first = 10;   // fixed range, whatever the lower mass limit
    long long npoints = 0;
    for (int i = first; i <= max_mz; ++i)
        if (rs.tmass[i] != 0.0) ++npoints;
    out.line("##NPOINTS=" + std::to_string(npoints));
    out.line("##PEAK TABLE=(XY..XY) 1");
    for (int i = first; i <= max_mz; ++i) {
        if (rs.tmass[i] == 0.0) continue;
        out.line(fields::fixed_field(i, 12, 6) +
                 fields::int_field(result_percent(rs.tmass[i], rs.tmax), 8));
    }
    out.line("##END=");
    rs.written.push_back(std::move(file));   // renamed by close_files
}

void write_accuratemass_jdx(run_state& rs) {
    print(rs, fields::free_line().text("open file accuratemass.jdx"));
    auto file = std::make_unique<output_file>("accuratemass.jdx");
    output_file& out = *file;
    write_header(out, "##TITLE=Theoretical in-silico spectrum (TELVAN)");

    std::vector<std::string> keys;
    rs.tdict.show(keys);
    print(rs, fields::free_line().text("***********"));

    print(rs, fields::free_line().text("write accurate mass..."));
    std::vector<sort_entry> sorted;
    sorted.reserve(keys.size());
    for (std::string& k : keys) {
        bool ok = false;
        const quad v = read_quad(k, ok);
        sorted.push_back({std::move(k), ok ? v : 0});
    }
    // Ascending mass; NaN last and equal values by text, so the order is total.
    std::sort(sorted.begin(), sorted.end(), [](const sort_entry& a, const sort_entry& b) {
        const bool na = is_nan(a.value), nb = is_nan(b.value);
        if (na != nb) return nb;
        if (!na && a.value != b.value) return a.value < b.value;
        return a.key < b.key;
    });
    rs.tkey_list.clear();
    rs.tkey_list.reserve(sorted.size());
    for (sort_entry& e : sorted) rs.tkey_list.push_back(std::move(e.key));

    print(rs, fields::free_line().text("normalizing m/z"));
    std::vector<quad> q(rs.tkey_list.size());
    rs.amax = 0;
    for (std::size_t k = 0; k < q.size(); ++k) {
        q[k] = tdict_value(rs, rs.tkey_list[k]);
        if (q[k] > rs.amax) rs.amax = q[k];
    }
    long long npoints = 0;
    for (const quad v : q)
        if (accurate_scale(v, rs.amax) >= 1) ++npoints;
    out.line("##NPOINTS=" + std::to_string(npoints));
    out.line("##PEAK TABLE=(XY..XY) 1");

    // "(iso)" marks a listed peak whose formula is that of the listed peak before it.
    std::string formula_former(80, ' ');
    for (std::size_t k = 0; k < q.size(); ++k) {
        const quad v = accurate_scale(q[k], rs.amax);
        if (!(v >= 1)) continue;
        const std::string& key = rs.tkey_list[k];
        const std::string formula = formula_text(rs, key);
        const std::string_view adum = formula == formula_former ? "(iso)" : "";
        std::string label(1, '"');
        label += fields::trim_right(formula);
        label += adum;
        label += '"';
        const std::size_t lead = std::min(key.find_first_not_of(' '), key.size());
        out.line(fields::text_field(std::string_view(key).substr(lead), 16) + "  " +
                 quad_fixed_field(v, 7, 2) + "  " + fields::text_field(label, 40));
        formula_former = formula;
    }
    out.line("##END=");
    rs.written.push_back(std::move(file));   // renamed by close_files
}

}  // namespace vistra
