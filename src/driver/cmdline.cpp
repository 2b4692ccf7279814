#include "driver/cmdline.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <vector>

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
double first_number(const std::string& value) {
    std::string field(value);
    field.resize(arg_len, ' ');
    std::vector<double> xx(100, 0.0);
    int count = 0;
    readl(field, xx, count);
    return xx[0];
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
record_layout layout_from_name(const std::string& name) {
    std::size_t slash = name.find_last_of('/');
    std::string_view base = slash == std::string::npos ? std::string_view(name)
                                                        : std::string_view(name).substr(slash + 1);
    return base.find("cid") != std::string_view::npos ? record_layout::cid : record_layout::ei;
}

// A file named on the command line must be there and readable before the run starts on it.
void check_readable(const std::string& name) {
    std::string why;
    int fd = open_regular_input(name, why);
    if (fd < 0) throw stop("cannot read result file " + name + ": " + why);
    ::close(fd);
}

}  // namespace

settings read_command_line(int argc, const char* const* argv) {
    // arg[1..9], each cut to 80 characters; arg[10] stays empty, so an option in the ninth
    // position finds an empty value. Whole arguments are kept aside only for the file name after
    // -f, which is never cut.
    std::array<std::string, max_args + 2> arg, whole;
    for (int i = 1; i <= max_args; ++i) {
        if (i < argc && argv[i]) {
            whole[i] = argv[i];
            arg[i] = whole[i].substr(0, arg_len);
        }
    }

    settings cfg;
    for (int i = 1; i <= max_args; ++i) {
        const std::string& a = arg[i];
        const std::string& value = arg[i + 1];
        auto has = [&](const char* opt) { return a.find(opt) != std::string::npos; };
        if (has("-a")) cfg.chrg_thr = -1000.0;
        if (has("-p")) cfg.print_tab = true;
        if (has("-f")) cfg.fname = blank(whole[i + 1]) ? std::string() : whole[i + 1];
        if (has("-i")) cfg.noiso = true;
        if (has("-t")) cfg.chrg_thr = first_number(value);
        if (has("-w")) cfg.wdth = first_number(value);
        if (has("-s")) cfg.gen_sel = truncate_to_int(first_number(value));
        if (has("-m")) cfg.mz_min = truncate_to_int(first_number(value));
    }
    // Masses start at 1; a lower limit below it would index outside the spectrum.
    cfg.mz_min = std::max(cfg.mz_min, 1);
    return cfg;
}

settings choose_result_file(settings cfg) {
    if (!cfg.fname.empty()) {
        check_readable(cfg.fname);
        cfg.res_kind = layout_from_name(cfg.fname);
        return cfg;
    }
    const bool e1 = exists(fname1), e2 = exists(fname2), e3 = exists(fname3),
               e4 = exists(fname4);
    if (e1 && e2) throw stop("cannot process both EI and CID .res files!");
    if (e3 && e4) throw stop("cannot process both EI and CID tmp.res files!");
    if (!e1 && !e2 && !e3 && !e4) throw stop("! res file does not exist !");
    if (e1 || e3) {
        cfg.res_kind = record_layout::ei;
        cfg.fname = e1 ? fname1 : fname3;
    }
    // A CID file wins over an EI file of the other kind (final beside temporary).
    if (e2 || e4) {
        cfg.res_kind = record_layout::cid;
        cfg.fname = e2 ? fname2 : fname4;
    }
    return cfg;
}

void print_banner(const settings& cfg, console& con) {
    using fields::free_line;
    auto put = [&con](const std::string& line) { con.line(line); };
    put("");
    put(free_line().text("*******************************").str());
    put(free_line().text("* Zurak output reader VISTRA *").str());
    put(free_line().text("*     v. 5.2 Aug 2021        *").str());
    put(free_line().text("*******************************").str());
    put("");
    put(free_line().text("xmgrace file body ").text(fields::trim_right(cfg.xname)).str());
    put(free_line().text("Reading ... ").text(fields::trim_right(cfg.fname)).str());
    put("");
    if (cfg.chrg_thr >= 0) {
        put(" couting ions with charge from " + fields::fixed_field(cfg.chrg_thr, 4, 1) +
                    " to " + fields::fixed_field(static_cast<double>(1.01f), 4, 1));
    } else if (cfg.chrg_thr < 0) {
        put(" counting all fragments with unity charge (frag. overview)");
    }
    put(free_line().text(" ").str());
    if (cfg.wdth > 0)
        put(" broadening the charges by an SD, wdth :" + fields::fixed_field(cfg.wdth * 100, 4, 1));
    if (cfg.gen_sel != 0)
        put(free_line()
                    .text("Taking only secondary, tertiary ... fragmentations ")
                    .num(cfg.gen_sel)
                    .str());
    if (cfg.mz_min > 10)
        put(free_line()
                    .text("Only m/z values greater than")
                    .num(cfg.mz_min)
                    .text("are considered")
                    .str());
    put(free_line().text(" ").str());
}

}  // namespace vistra
