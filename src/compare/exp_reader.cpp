// The measured spectrum exp.dat: its "##MAXY=" scale and its first peak table, exactly as they
// stand in the file.
#include "compare/exp_reader.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "support/fields.hpp"
#include "support/input_file.hpp"
#include "support/numscan.hpp"
#include "support/stop.hpp"

namespace vistra {

namespace {

constexpr std::size_t line_width = 80;

// Largest value mz_exp_max takes. Up to 2^53 every integer is a double, so the truncation is
// exact; beyond it the plot range would be meaningless anyway, and the headroom keeps the
// arithmetic of the plot writer on mz_exp_max far from overflow.
constexpr double mz_exp_cap = 9007199254740992.0;   // 2^53

// Lines of a file as 80-column fields, read as raw bytes: any byte (NUL, CR) is part of the
// line, only '\n' ends it. A read error stops the run; the end of the file does not.
class line_source {
public:
    line_source(std::FILE* f, const std::string& name) : f_(f), name_(name) {}

    // The next line, cut or blank-filled to 80 columns; false at the end of the file.
    bool next(std::string& field) {
        field.clear();
        bool any = false;
        for (;;) {
            if (pos_ == len_ && !fill()) break;
            const char* start = buf_ + pos_;
            const void* nl = std::memchr(start, '\n', len_ - pos_);
            std::size_t n = nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - start)
                               : len_ - pos_;
            if (field.size() < line_width)
                field.append(start, std::min(n, line_width - field.size()));
            any = true;
            pos_ += n;
            if (nl) {
                ++pos_;
                break;
            }
        }
        if (!any) return false;
        field.resize(line_width, ' ');
        return true;
    }

private:
    std::FILE* f_;
    const std::string& name_;
    char buf_[65536];
    std::size_t pos_ = 0, len_ = 0;

    bool fill() {
        pos_ = 0;
        errno = 0;
        len_ = std::fread(buf_, 1, sizeof buf_, f_);
        if (len_ > 0) return true;
        if (std::ferror(f_)) {
            int err = errno;
            throw stop("error reading " + name_ + ": " +
                       (err ? std::strerror(err) : "read error"));
        }
        return false;
    }
};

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

// One line of the peak table: (m/z, intensity) pairs, commas counting as blanks.
void read_peaks(measured_spectrum& m, std::string& field, std::vector<double>& xx) {
    for (char& c : field)
        if (c == ',') c = ' ';
    int count = 0;
    readl(field, xx, count);
    for (int i = 0; i + 1 < count; i += 2) {
        exp_peak pk{xx[static_cast<std::size_t>(i)], xx[static_cast<std::size_t>(i) + 1]};
        m.iexp.push_back(pk);
        // A non-finite m/z stays a peak (the consumers give it no partner) but cannot be
        // truncated to an integer, so it never sets the plot range.
        if (std::isfinite(pk.mz) && pk.mz > static_cast<double>(m.mz_exp_max)) {
            m.mz_exp_max = pk.mz >= mz_exp_cap ? static_cast<long long>(mz_exp_cap)
                                                 : static_cast<long long>(std::trunc(pk.mz));
        }
    }
}

}  // namespace

std::string comparison_skipped(const std::string& name) {
    return "no " + name + " found in the working directory: the comparison with a measured "
           "spectrum is skipped";
}

measured_spectrum read_experimental(console& con, const std::string& name) {
    measured_spectrum m;
    std::error_code ec;
    m.have_exp = std::filesystem::exists(name, ec);
    if (ec) throw stop("cannot check " + name + ": " + ec.message());
    if (!m.have_exp) {
        con.note(comparison_skipped(name));
        return m;
    }

    con.line(fields::free_line().text("Reading exp.dat ..."));

    // Only a regular file: a pipe or device may have no end of file, or make the run wait.
    std::string why;
    input_stream f = fopen_regular_input(name, why);
    if (!f) throw stop("cannot open " + name + ": " + why);
    line_source src(f.get(), name);
    std::vector<double> xx(100, 0.0);   // the numbers of the line scanned last

    std::string field;
    long long line_no = 0;
    bool in_table = false;
    while (!in_table && src.next(field)) {
        ++line_no;
        if (contains(field, "##MAXY=")) read_scale(m, field, xx, name, line_no, con);
        if (contains(field, "##PEAK TABLE")) in_table = true;
    }
    while (in_table && src.next(field)) {
        if (contains(field, "##END")) break;
        read_peaks(m, field, xx);
    }
    return m;
}

}  // namespace vistra
