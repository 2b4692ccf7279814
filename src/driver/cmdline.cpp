#include "driver/cmdline.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string_view>

#include "support/fields.hpp"
#include "support/numscan.hpp"
#include "support/input_file.hpp"
#include "support/stop.hpp"

namespace vistra {
namespace {

constexpr std::size_t arg_len = 80;
constexpr int max_args = 9;

// First number of an option value, scanned as the 80-column text it is (blank-filled), so that
// a number in the value's last character is still found.
double first_number(run_state& rs, const std::string& value) {
    std::string field(value);
    field.resize(arg_len, ' ');
    int count = 0;
    readl(field, rs.xx, count);
    return rs.xx[0];
}

// Truncation toward zero that never converts a non-finite or out-of-range double.
int truncate_to_int(double v) {
    if (std::isnan(v)) return 0;
    if (v >= 2147483648.0) return INT_MAX;
    if (v <= -2147483649.0) return INT_MIN;
    return static_cast<int>(v);
}

bool blank(std::string_view s) { return s.find_first_not_of(' ') == std::string_view::npos; }

bool exists(const std::string& name) {
    std::error_code ec;
    return std::filesystem::exists(name, ec);
}

// The layout of a named file follows its name; only the last path component counts, so that a
// directory name such as "acid/" does not decide it.
int layout_from_name(const std::string& name) {
    std::size_t slash = name.find_last_of('/');
    std::string_view base = slash == std::string::npos ? std::string_view(name)
                                                        : std::string_view(name).substr(slash + 1);
    return base.find("cid") != std::string_view::npos ? 2 : 1;
}

// A file named on the command line must be there and readable before the run starts on it.
void check_readable(const std::string& name) {
    std::string why;
    int fd = open_regular_input(name, why);
    if (fd < 0) throw stop("cannot read result file " + name + ": " + why);
    ::close(fd);
}

void put(const run_state& rs, const std::string& line) { *rs.out << line << '\n'; }

}  // namespace

void read_command_line(run_state& rs, int argc, const char* const* argv) {
    // Whole arguments are kept aside only for the file name after -f, which is never cut.
    std::string whole[max_args + 2];
    for (int i = 1; i <= max_args; ++i) {
        rs.arg[i].clear();
        if (i < argc && argv[i]) {
            whole[i] = argv[i];
            rs.arg[i] = whole[i].substr(0, arg_len);
        }
    }
    rs.arg[max_args + 1].clear();

    for (int i = 1; i <= max_args; ++i) {
        const std::string& a = rs.arg[i];
        const std::string& value = rs.arg[i + 1];
        auto has = [&](const char* opt) { return a.find(opt) != std::string::npos; };
        if (has("-a")) rs.chrg_thr = -1000.0;
        if (has("-p")) rs.print_tab = true;
        if (has("-f")) rs.fname = blank(whole[i + 1]) ? std::string() : whole[i + 1];
        if (has("-i")) rs.noiso = true;
        if (has("-t")) rs.chrg_thr = first_number(rs, value);
        if (has("-w")) rs.wdth = first_number(rs, value);
        if (has("-s")) rs.gen_sel = truncate_to_int(first_number(rs, value));
        if (has("-m")) rs.mz_min = truncate_to_int(first_number(rs, value));
    }
    // Masses start at 1; a lower limit below it would index outside the spectrum.
    rs.mz_min = std::max(rs.mz_min, 1);
}

void choose_result_file(run_state& rs) {
    if (!rs.fname.empty()) {
        check_readable(rs.fname);
        rs.res_kind = layout_from_name(rs.fname);
        return;
    }
    const bool e1 = exists(rs.fname1), e2 = exists(rs.fname2), e3 = exists(rs.fname3),
               e4 = exists(rs.fname4);
    if (e1 && e2) throw stop("cannot process both EI and CID .res files!");
    if (e3 && e4) throw stop("cannot process both EI and CID tmp.res files!");
    if (!e1 && !e2 && !e3 && !e4)
        throw stop("! res file does not exist !: none of zurak.res, zurak_cid.res, tmpzurak.res, "
                   "tmpzurak_cid.res in the working directory; name the file with -f NAME, see "
                   "vistra --help");
    if (e1 || e3) {
        rs.res_kind = 1;
        rs.fname = e1 ? rs.fname1 : rs.fname3;
    }
    // A CID file wins over an EI file of the other kind (final beside temporary).
    if (e2 || e4) {
        rs.res_kind = 2;
        rs.fname = e2 ? rs.fname2 : rs.fname4;
    }
}

void print_banner(const run_state& rs) {
    using fields::free_line;
    put(rs, "");
    put(rs, free_line().text("*******************************").str());
    put(rs, free_line().text("* Zurak output reader VISTRA *").str());
    put(rs, free_line().text("*     v. 5.2 Aug 2021        *").str());
    put(rs, free_line().text("*******************************").str());
    put(rs, "");
    put(rs, free_line().text("xmgrace file body ").text(fields::trim_right(rs.xname)).str());
    put(rs, free_line().text("Reading ... ").text(fields::trim_right(rs.fname)).str());
    put(rs, "");
    if (rs.chrg_thr >= 0) {
        put(rs, " couting ions with charge from " + fields::fixed_field(rs.chrg_thr, 4, 1) +
                    " to " + fields::fixed_field(static_cast<double>(1.01f), 4, 1));
    } else if (rs.chrg_thr < 0) {
        put(rs, " counting all fragments with unity charge (frag. overview)");
    }
    put(rs, free_line().text(" ").str());
    if (rs.wdth > 0)
        put(rs, " broadening the charges by an SD, wdth :" + fields::fixed_field(rs.wdth * 100, 4, 1));
    if (rs.gen_sel != 0)
        put(rs, free_line()
                    .text("Taking only secondary, tertiary ... fragmentations ")
                    .num(rs.gen_sel)
                    .str());
    if (rs.mz_min > 10)
        put(rs, free_line()
                    .text("Only m/z values greater than")
                    .num(rs.mz_min)
                    .text("are considered")
                    .str());
    put(rs, free_line().text(" ").str());
}

}  // namespace vistra
