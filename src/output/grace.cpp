// mass.agr: the header of the user's Grace project with the plot range, tick spacing and bar
// widths fitted to this spectrum, then the theoretical set and, with exp.dat, the measured one
// as negative bars.
#include "output/grace.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>

#include "output/normalise.hpp"
#include "support/fields.hpp"
#include "support/input_file.hpp"
#include "support/stop.hpp"

namespace vistra {

namespace {

constexpr int header_lines = 410;
constexpr std::size_t line_width = 80;

// Next line of the template as raw bytes, without its newline, cut to 80 bytes and
// blank-filled; false at the end of the file. A last line without a newline still counts.
bool read_line(std::FILE* in, const std::string& name, std::string& line) {
    line.clear();
    bool got = false;
    for (;;) {
        const int c = std::getc(in);
        if (c == EOF) break;
        got = true;
        if (c == '\n') break;
        if (line.size() < line_width) line.push_back(static_cast<char>(c));
    }
    if (std::ferror(in)) {
        const int e = errno;
        throw stop("cannot read Grace template " + name + ": " + std::strerror(e));
    }
    line.resize(line_width, ' ');
    return got;
}

bool contains(const std::string& line, std::string_view what) {
    return line.find(what) != std::string::npos;
}

}  // namespace

std::string template_path(const std::string& xname) {
    const std::string name(fields::trim_right(xname));
    if (name.rfind("~/", 0) != 0) return name;
    // "~/x" names x in the home directory; without HOME only the tilde goes.
    const char* home = std::getenv("HOME");
    return (home ? std::string(home) : std::string()) + name.substr(1);
}

std::string grace_header_line(std::string line, int mz_min, long long mz_hi) {
    line.resize(line_width, ' ');
    const bool wide = mz_hi > 200;
    if (contains(line, "world 10")) {
        const long long lo = std::max(mz_min, 1);
        const long long hi = mz_hi > std::numeric_limits<long long>::max() - 5
                                 ? std::numeric_limits<long long>::max()
                                 : mz_hi + 5;
        // Values that outgrow their 3 columns are written whole: Grace cannot read asterisks.
        line = fields::text_field("@    world " + fields::int_field_full(lo, 3) + ", -105," +
                                      fields::int_field_full(hi, 3) + ", 100",
                                  line_width);
    }
    if (contains(line, "xaxis  tick major"))
        line = fields::text_field(wide ? "@    xaxis  tick major 50" : "@    xaxis  tick major 20",
                                  line_width);
    if (contains(line, "@    s1 symbol size"))
        line = fields::text_field(
            wide ? "@    s1 symbol size 0.100000" : "@    s1 symbol size 0.160000", line_width);
    if (contains(line, "@    s2 symbol size"))
        line = fields::text_field(
            wide ? "@    s2 symbol size 0.100000" : "@    s2 symbol size 0.160000", line_width);
    return line;
}

std::vector<std::string> grace_header(std::FILE* in, const std::string& name, int mz_min,
                                      long long mz_hi) {
    std::vector<std::string> lines;
    lines.reserve(header_lines);
    std::string line;
    while (lines.size() < static_cast<std::size_t>(header_lines)) {
        if (!read_line(in, name, line))
            throw stop("Grace template " + name + " has only " + std::to_string(lines.size()) +
                       " lines; mass.agr needs its first " + std::to_string(header_lines));
        lines.push_back(grace_header_line(line, mz_min, mz_hi));
    }
    return lines;
}

void write_grace(const settings& cfg, const spectrum& sp, const measured_spectrum& exp,
                 const normalisation& norm, console& con, pending_outputs& files) {
    const std::string name = template_path(cfg.xname);
    std::error_code ec;
    if (!std::filesystem::exists(name, ec)) {
        con.note("mass.agr not written: no Grace template " + name + "; copy there "
                 "examples/mass_raw.agr of the source tree (share/vistra/mass_raw.agr when "
                 "installed)");
        return;
    }
    // Only a regular file: a pipe or device may have no end of file, or make the run wait.
    std::string why;
    input_stream in = fopen_regular_input(name, why);
    if (!in) throw stop("cannot open Grace template " + name + ": " + why);
    auto out = std::make_unique<output_file>("mass.agr");
    con.line(fields::free_line());
    con.line(fields::free_line().text("Writing mass.agr ..."));

    // Template lines past the header are never read.
    for (const std::string& line : grace_header(in.get(), name, cfg.mz_min, norm.mz_hi))
        out->line(line);
    in.reset();

    const int lo = std::max(cfg.mz_min, 1);
    for (int i = lo; i <= max_mz; ++i) {
        if (sp.tmass[static_cast<std::size_t>(i)] == 0.0) continue;
        out->line(fields::free_line().num(i).num(relative_intensity(sp.tmass, norm.tmax, i)).str());
    }
    out->line(fields::free_line().text("&").str());

    if (exp.have_exp) {
        out->line(fields::free_line().text("@target G0.S2").str());
        out->line(fields::free_line().text("@type bar").str());
        for (const exp_peak& p : exp.iexp)
            out->line(fields::free_line().num(p.mz).num(p.inten / -exp.maxy).str());
        out->line(fields::free_line().text("&").str());
    }
    files.add(std::move(out));
}

}  // namespace vistra
