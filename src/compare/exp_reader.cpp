// The measured spectrum exp.dat: its "##MAXY=" scale and its first peak table, exactly as they
// stand in the file.
#include "compare/exp_reader.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <string_view>
#include <system_error>

#include "support/fields.hpp"
#include "support/input_file.hpp"
#include "support/numscan.hpp"
#include "support/raw_lines.hpp"
#include "support/stop.hpp"

namespace vistra {

namespace {

constexpr std::size_t line_width = 80;

// Largest value mz_exp_max takes. Up to 2^53 every integer is a double, so the truncation is
// exact; beyond it the plot range would be meaningless anyway, and the headroom keeps the
// arithmetic of the plot writer on mz_exp_max far from overflow.
constexpr double mz_exp_cap = 9007199254740992.0;   // 2^53


bool contains(std::string_view field, std::string_view label) {
    return field.find(label) != std::string_view::npos;
}

// "##MAXY=" line: the last number of the line, in hundreds, is the new scale. A line without a
// number, or one whose scale is not a positive finite value, keeps the scale in force; the
// latter is worth a warning, since every relative intensity would be infinite or undefined.
void read_scale(measured_spectrum& m, std::string& field, std::vector<double>& xx,
                const std::string& name, long long line_no, console& con) {
    field[6] = ' ';
    int count = 0;
    readl(field, xx, count);
    if (count <= 0) return;
    double scale = xx[static_cast<std::size_t>(count - 1)] / 100.0;
    if (std::isfinite(scale) && scale > 0.0) {
        m.maxy = scale;
        return;
    }
    con.warn(name + " line " + std::to_string(line_no) + ": ##MAXY= scale " +
             fields::compact(scale) + " ignored, keeping " + fields::compact(m.maxy));
}

// A peak's m/z into the plot range. A non-finite m/z stays a peak (the consumers give it no
// partner) but cannot be truncated to an integer, so it never sets the plot range.
void widen_range(measured_spectrum& m, double mz) {
    if (std::isfinite(mz) && mz > static_cast<double>(m.mz_exp_max)) {
        m.mz_exp_max = mz >= mz_exp_cap ? static_cast<long long>(mz_exp_cap)
                                        : static_cast<long long>(std::trunc(mz));
    }
}

// One line of the peak table: (m/z, intensity) pairs, commas counting as blanks.
void read_peaks(measured_spectrum& m, std::string& field, std::vector<double>& xx) {
    for (char& c : field)
        if (c == ',') c = ' ';
    int count = 0;
    readl(field, xx, count);
    for (int i = 0; i + 1 < count; i += 2) {
        exp_peak pk{xx[static_cast<std::size_t>(i)], xx[static_cast<std::size_t>(i) + 1]};
        m.iexp.push_back(pk);
        widen_range(m, pk.mz);
    }
}

}  // namespace

std::string comparison_skipped(const std::string& name) {
    return "no " + name + " found in the working directory: the comparison with a measured "
           "spectrum is skipped";
}

measured_spectrum read_experimental(console& con, const std::string& name,
                                    const std::string& label) {
    measured_spectrum m;
    std::error_code ec;
    m.have_exp = std::filesystem::exists(name, ec);
    if (ec) throw stop("cannot check " + name + ": " + ec.message());
    if (!m.have_exp) {
        con.note(comparison_skipped(name));
        return m;
    }
    m.source = label;

    con.line(fields::free_line().text("Reading " + label + " ..."));

    // Only a regular file: a pipe or device may have no end of file, or make the run wait.
    std::string why;
    input_stream f = fopen_regular_input(name, why);
    if (!f) throw stop("cannot open " + name + ": " + why);
    raw_lines src(f.get(), name);
    // Each line cut or blank-filled to 80 columns.
    auto next_field = [&](std::string& field) {
        bool longer = false;
        if (!src.next(field, line_width, longer)) return false;
        field.resize(line_width, ' ');
        return true;
    };
    std::vector<double> xx(100, 0.0);   // the numbers of the line scanned last

    std::string field;
    long long line_no = 0;
    bool in_table = false;
    while (!in_table && next_field(field)) {
        ++line_no;
        if (contains(field, "##MAXY=")) read_scale(m, field, xx, name, line_no, con);
        if (contains(field, "##PEAK TABLE")) in_table = true;
    }
    while (in_table && next_field(field)) {
        if (contains(field, "##END")) break;
        read_peaks(m, field, xx);
    }
    return m;
}

measured_spectrum measured_in_percent(std::vector<exp_peak> peaks, const std::string& source) {
    measured_spectrum m;
    m.have_exp = true;
    m.source = source;
    double top = 0.0;
    for (const exp_peak& p : peaks)
        if (p.inten > top) top = p.inten;   // NaN never
    // A hundredth of a largest intensity this small would lose its digits (or be 0): then
    // the share of the largest, times 100.
    const double scale = top / 100.0;
    const bool usable = top > 0.0 && std::isfinite(top);
    const bool fine = scale >= std::numeric_limits<double>::min();
    for (exp_peak& p : peaks) {
        if (usable) p.inten = fine ? p.inten / scale : p.inten / top * 100.0;
        widen_range(m, p.mz);
    }
    m.iexp = std::move(peaks);
    return m;
}

}  // namespace vistra
