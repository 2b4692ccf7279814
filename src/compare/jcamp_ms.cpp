#include "compare/jcamp_ms.hpp"

#include <quadmath.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdint>
#include <optional>
#include <system_error>

#include "support/chars.hpp"
#include "support/numscan.hpp"

namespace vistra {
namespace {

// A label's name as JCAMP-DX compares them: upper case, without blanks, '-', '/' and '_'
// ("##PEAK TABLE" is "##PEAKTABLE").
std::string label_name(std::string_view raw) {
    std::string n;
    for (char c : raw) {
        if (c == ' ' || c == '\t' || c == '-' || c == '/' || c == '_') continue;
        n += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    }
    return n;
}

std::string upper(std::string_view s) {
    std::string u(s);
    for (char& c : u)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return u;
}

// A plain decimal number, [sign] digits [. digits] [e|E [sign] digits], the whole token; no
// words such as "nan" or "inf".
bool plain_number(std::string_view t) {
    std::size_t p = 0;
    if (p < t.size() && (t[p] == '+' || t[p] == '-')) ++p;
    int digits = 0;
    while (p < t.size() && is_digit(t[p])) ++p, ++digits;
    if (p < t.size() && t[p] == '.') {
        ++p;
        while (p < t.size() && is_digit(t[p])) ++p, ++digits;
    }
    if (digits == 0) return false;
    if (p < t.size() && (t[p] == 'e' || t[p] == 'E')) {
        ++p;
        if (p < t.size() && (t[p] == '+' || t[p] == '-')) ++p;
        int ed = 0;
        while (p < t.size() && is_digit(t[p])) ++p, ++ed;
        if (ed == 0) return false;
    }
    return p == t.size();
}

// A value of a table: its text, read alone or times a factor given as text. The product is
// formed in 128 bits and rounded once to a double, so that 570 times 0.1 is 57 exactly.
struct factor {
    std::string text = "1";
    bool one = true;
};

std::optional<double> value_of(std::string_view tok, const factor& f) {
    if (!plain_number(tok)) return std::nullopt;
    if (f.one) {
        if (tok[0] == '+') tok.remove_prefix(1);
        double v = 0;
        const auto r = std::from_chars(tok.data(), tok.data() + tok.size(), v);
        // Out of range: from_chars leaves v; such a value is no peak.
        if (r.ec != std::errc()) return std::nullopt;
        return v;
    }
    const std::string t(tok);
    const __float128 q = strtoflt128(t.c_str(), nullptr) * strtoflt128(f.text.c_str(), nullptr);
    const double v = static_cast<double>(q);
    if (!(v - v == 0)) return std::nullopt;   // overflowed
    return v;
}

// The tokens of a data line: separated by blanks, tabs, commas and semicolons; a "$$" comment
// ends the line.
std::vector<std::string_view> tokens(std::string_view line) {
    if (std::size_t c = line.find("$$"); c != std::string_view::npos) line = line.substr(0, c);
    std::vector<std::string_view> t;
    std::size_t i = 0;
    auto sep = [](char c) { return c == ' ' || c == '\t' || c == ',' || c == ';'; };
    while (i < line.size()) {
        while (i < line.size() && sep(line[i])) ++i;
        std::size_t j = i;
        while (j < line.size() && !sep(line[j])) ++j;
        if (j > i) t.push_back(line.substr(i, j - i));
        i = j;
    }
    return t;
}

// The numbers of a group of an (XY..XY)-like variable list: 2 for (XY..XY), 3 for (XYW..XYW)
// and (XYM..XYM), whose third value is not needed; 0 for every other form.
int group_size(std::string_view value) {
    const std::size_t open = value.find('('), close = value.find(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open)
        return 0;
    const std::string v = label_name(value.substr(open + 1, close - open - 1));
    if (v == "XY..XY") return 2;
    if (v == "XYW..XYW" || v == "XYM..XYM") return 3;
    return 0;
}

// The (x, y) pairs that the exp.dat reading takes from a line: 80 columns, commas as blanks.
std::vector<exp_peak> exp_dat_pairs(const std::string& raw, std::vector<double>& xx) {
    std::string field = raw.substr(0, std::min<std::size_t>(raw.size(), 80));
    field.resize(80, ' ');
    for (char& c : field)
        if (c == ',') c = ' ';
    int count = 0;
    readl(field, xx, count);
    std::vector<exp_peak> p;
    for (int i = 0; i + 1 < count; i += 2)
        p.push_back({xx[static_cast<std::size_t>(i)], xx[static_cast<std::size_t>(i) + 1]});
    return p;
}

bool same_bits(const exp_peak& a, const exp_peak& b) {
    return std::bit_cast<std::uint64_t>(a.mz) == std::bit_cast<std::uint64_t>(b.mz) &&
           std::bit_cast<std::uint64_t>(a.inten) == std::bit_cast<std::uint64_t>(b.inten);
}

struct block {
    std::string data_type;   // upper case; empty when not given
    factor x, y;
};

}  // namespace

jcamp_ms scan_jcamp_ms(const std::function<bool(std::string&)>& next_line) {
    jcamp_ms r;
    std::vector<block> blocks(1);   // the file itself, then every ##TITLE= block open inside it
    bool blocks_label = false;
    bool maxy_before = false;          // a "##MAXY=" line before the first "##PEAK TABLE" line
    std::size_t first_peak_table = 0;  // the line of the first "##PEAK TABLE"
    bool table_is_first_peak_table = false;
    bool compatible = true;            // the table's lines read the same as exp.dat
    int group = 0;                     // > 0 while the lines of the chosen table are read
    bool table_done = false;
    std::vector<double> xx(100, 0.0);

    std::string raw;
    std::size_t line_no = 0;
    while (next_line(raw)) {
        ++line_no;
        std::string_view line(raw);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

        // The labels of the exp.dat reading, found anywhere in a line, as that reading finds them.
        const bool has_maxy = raw.find("##MAXY=") != std::string::npos;
        const bool has_peak_table = raw.find("##PEAK TABLE") != std::string::npos;
        if (has_maxy || has_peak_table) r.exp_labels = true;
        if (first_peak_table == 0) {
            if (has_maxy) maxy_before = true;
            if (has_peak_table) first_peak_table = line_no;
        }

        std::size_t lead = 0;
        while (lead < line.size() && (line[lead] == ' ' || line[lead] == '\t')) ++lead;
        const bool is_label = line.substr(lead, 2) == "##";

        if (group > 0 && !table_done) {
            if (!is_label) {
                const std::vector<std::string_view> t = tokens(line);
                if (t.size() % static_cast<std::size_t>(group) != 0) {
                    r.problem = "line " + std::to_string(line_no) + ": " +
                                std::to_string(t.size()) + " numbers do not make whole groups of " +
                                std::to_string(group);
                    return r;
                }
                const block& b = blocks.back();
                const std::size_t first = r.peaks.size();
                for (std::size_t i = 0; i < t.size(); i += static_cast<std::size_t>(group)) {
                    for (std::size_t k = 0; k < static_cast<std::size_t>(group); ++k) {
                        if (!plain_number(t[i + k])) {
                            r.problem = "line " + std::to_string(line_no) + ": \"" +
                                        std::string(t[i + k]) + "\" is not a number";
                            return r;
                        }
                    }
                    const std::optional<double> x = value_of(t[i], b.x), y = value_of(t[i + 1], b.y);
                    if (!x || !y) {
                        r.problem = "line " + std::to_string(line_no) + ": \"" +
                                    std::string(t[i]) + " " + std::string(t[i + 1]) +
                                    "\" is out of range";
                        return r;
                    }
                    r.peaks.push_back({*x, *y});
                }
                if (compatible) {
                    const std::vector<exp_peak> e = exp_dat_pairs(raw, xx);
                    bool same = e.size() == r.peaks.size() - first;
                    for (std::size_t i = 0; same && i < e.size(); ++i)
                        same = same_bits(e[i], r.peaks[first + i]);
                    compatible = same;
                }
                continue;
            }
            // The next label ends the table; the exp.dat reading ends it only at "##END".
            table_done = true;
            if (raw.find("##END") == std::string::npos) compatible = false;
        }
        if (!is_label) continue;

        const std::string_view body = line.substr(lead + 2);
        const std::size_t eq = body.find('=');
        if (eq == std::string_view::npos) continue;
        const std::string name = label_name(body.substr(0, eq));
        std::string_view value = body.substr(eq + 1);
        if (std::size_t c = value.find("$$"); c != std::string_view::npos)
            value = value.substr(0, c);

        if (name == "JCAMPDX" || name == "BLOCKS" || name == "XYPOINTS" || name == "XFACTOR" ||
            name == "YFACTOR")
            r.jcamp = true;
        if (name == "BLOCKS") blocks_label = true;
        if (table_done) continue;

        if (name == "TITLE") {
            // The file's own title opens no block inside it.
            if (line_no > 1 || blocks.size() > 1) blocks.push_back({});
        } else if (name == "END") {
            if (blocks.size() > 1) blocks.pop_back();
        } else if (name == "DATATYPE") {
            blocks.back().data_type = upper(value);
        } else if (name == "XFACTOR" || name == "YFACTOR") {
            const std::vector<std::string_view> t = tokens(value);
            const std::optional<double> v =
                t.size() == 1 ? value_of(t[0], factor{}) : std::optional<double>();
            if (!v) {
                r.problem = "line " + std::to_string(line_no) + ": ##" + name +
                            "= is not one number";
                return r;
            }
            const factor f{std::string(t[0]), *v == 1.0};
            (name == "XFACTOR" ? blocks.back().x : blocks.back().y) = f;
        } else if (name == "PEAKTABLE" || name == "XYPOINTS") {
            const block& b = blocks.back();
            const bool mass = b.data_type.empty() || b.data_type.find("MASS") != std::string::npos;
            const int g = group_size(value);
            if (!mass || g == 0) continue;
            group = g;
            r.found = true;
            r.table_line = line_no;
            table_is_first_peak_table = name == "PEAKTABLE" && first_peak_table == line_no;
            compatible = g == 2 && b.x.one && b.y.one;
        }
    }
    r.exp_dat_reads_it = r.found && compatible && maxy_before && !blocks_label &&
                         table_is_first_peak_table;
    return r;
}

}  // namespace vistra
