#include "driver/cmdline.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <array>
#include <cerrno>
#include <climits>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <thread>
#include <vector>

#include "support/fields.hpp"
#include "support/numscan.hpp"
#include "support/input_file.hpp"
#include "support/stop.hpp"

namespace vistra {
namespace {

constexpr std::size_t arg_len = 80;
constexpr int max_args = 9;

// The numbers of an option value, scanned as the 80-column text it is (blank-filled), so that a
// number in the value's last character is still found.
struct scanned_value {
    double first = 0.0;   // the value the option takes: the first number, 0 when none
    int count = 0;        // numbers found
};
scanned_value scan_value(const std::string& value) {
    std::string field(value);
    field.resize(arg_len, ' ');
    std::vector<double> xx(100, 0.0);
    scanned_value v;
    readl(field, xx, v.count);
    v.first = xx[0];
    return v;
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

// The first option that an argument holds, or nullptr.
const char* option_in(const std::string& a) {
    for (std::string_view o : short_options)
        if (a.find(o) != std::string::npos) return o.data();
    return nullptr;
}

bool is_long_option(std::string_view a) {
    return std::find(long_options.begin(), long_options.end(), a) != long_options.end();
}

// "--mzML", as other mass-spectrometry tools spell it, holds -m: it sets the lower mass limit
// and writes no mzML. The user hears of it, with the spelling that does.
void check_mzml_spelling(const std::string& a, console& con) {
    std::string lower(a);
    for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (lower == "--mzml" || lower == "-mzml")
        con.warn(a + " is read as -m (an option counts wherever it stands in an argument) and "
                     "writes no result.mzML; write " + std::string(mzml_option));
}

// The value as a reader of numbers would usually take it, exponents in either case; false when
// the whole text is not one number.
bool usual_number(const std::string& value, double& v) {
    std::string t(fields::trim_right(value));
    t.erase(0, std::min(t.find_first_not_of(' '), t.size()));
    if (t.empty()) return false;
    for (char& c : t)
        if (c == 'd' || c == 'D') c = 'e';
    if (t[0] == '+') t.erase(0, 1);
    auto res = std::from_chars(t.data(), t.data() + t.size(), v, std::chars_format::general);
    return res.ec == std::errc() && res.ptr == t.data() + t.size();
}

// A number option whose value is read otherwise than it was typed: one warning line each.
// arg is the argument that holds the option opt.
void check_number_value(const std::string& arg, const char* opt, const std::string& value,
                        bool whole, console& con) {
    const std::string typed = arg + " " + std::string(fields::trim_right(value));
    const scanned_value got = scan_value(value);
    const double as_read = whole ? static_cast<double>(truncate_to_int(got.first)) : got.first;
    const std::string shown = fields::compact(as_read);
    // "-m200": a number written onto the option, which reads its value from the next argument.
    const std::string glued(fields::trim_right(arg.substr(arg.find(opt) + 2)));
    double v = 0.0;
    if (!glued.empty() && usual_number(glued, v)) {
        con.warn(arg + ": the value must be the next argument (" + opt + " " + glued + "); " +
                 opt + " is read with the value " + shown +
                 (blank(value) ? "" : ", from " + std::string(fields::trim_right(value))));
        return;
    }
    if (blank(value)) {
        con.warn(arg + " has no value after it, read as 0");
        return;
    }
    if (option_in(value)) {
        con.warn(typed + " read as " + shown + " (the value is itself an option)");
        return;
    }
    if (got.count == 0) {
        con.warn(typed + " read as 0 (no number in it)");
        return;
    }
    // The scanner builds a number digit by digit, so it may differ from the usual reading in the
    // last bits; only a real difference counts.
    double usual = 0.0;
    if (usual_number(value, usual) && !(std::fabs(usual - got.first) <= 1e-9 * std::fabs(usual))) {
        const bool lower = value.find_first_of("ed") != std::string::npos;
        con.warn(typed + " read as " + shown +
                 (lower ? " (an exponent needs an upper-case E or D)" : ""));
        return;
    }
    if (whole && std::isfinite(got.first) && std::trunc(got.first) != got.first)
        con.warn(typed + " read as " + shown + " (the fraction is dropped)");
}

// Case-blind edit distance with a swap of two neighbours counting as one edit (optimal string
// alignment), the usual measure of a typing slip.
std::size_t typing_distance(std::string_view a, std::string_view b) {
    auto low = [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); };
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i)
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t cost = low(a[i - 1]) == low(b[j - 1]) ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            if (i > 1 && j > 1 && low(a[i - 1]) == low(b[j - 2]) && low(a[i - 2]) == low(b[j - 1]))
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[a.size()][b.size()];
}

// " (did you mean X?)" for an argument near a spelling the program knows, else empty. A
// two-character option is near only when its letter is typed in the other case or without the
// hyphen (-P, p): every other letter is one edit away from some option. A long option is near
// within two edits (help, --hlep, --verison, --export=mzml).
std::string did_you_mean(const std::string& arg) {
    const std::string a(fields::trim_right(arg));
    if (a.size() > 20) return "";
    const std::size_t letter = a.find_first_not_of('-');
    for (std::string_view o : short_options)
        if (letter != std::string::npos && a.size() - letter == 1 &&
            std::tolower(static_cast<unsigned char>(a[letter])) == o[1])
            return " (did you mean " + std::string(o) + "?)";
    std::string_view best;
    std::size_t best_d = 3;
    for (std::string_view o : long_options) {
        const std::size_t d = typing_distance(a, o);
        if (d < best_d) {
            best_d = d;
            best = o;
        }
    }
    return best.empty() ? "" : " (did you mean " + std::string(best) + "?)";
}

}  // namespace

bool is_option_value(int argc, const char* const* argv, int i) {
    if (i < 2 || i > max_args + 1 || i - 1 >= argc || !argv[i - 1]) return false;
    const std::string before = std::string(argv[i - 1]).substr(0, arg_len);
    for (const char* o : {"-f", "-t", "-w", "-s", "-m"})
        if (before.find(o) != std::string::npos) return true;
    return false;
}

settings read_command_line(int argc, const char* const* argv, console& con) {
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
    // A file name after -f that holds an option is warned of once, as the name it is.
    std::array<bool, max_args + 2> warned{};
    for (int i = 1; i <= max_args; ++i) {
        const std::string& a = arg[i];
        const std::string& value = arg[i + 1];
        auto has = [&](const char* opt) { return a.find(opt) != std::string::npos; };
        if (has("-a")) cfg.chrg_thr = -1000.0;
        if (has("-p")) cfg.print_tab = true;
        if (has("-f")) {
            cfg.fname = blank(whole[i + 1]) ? std::string() : whole[i + 1];
            if (cfg.fname.empty())
                con.warn(a + " has no file name after it; the result file is chosen as without it");
            else if (const char* o = option_in(value)) {
                con.warn(a + " " + whole[i + 1] + ": the name also holds " + o +
                         ", which is read as an option too");
                warned[static_cast<std::size_t>(i) + 1] = true;
            }
        }
        if (has("-i")) cfg.noiso = true;
        // Each number option reads the value by the program's own rules; where that differs
        // from what was typed, the user hears of it and the run goes on with the value as read.
        auto number = [&](const char* opt, bool whole_number) {
            if (!warned[static_cast<std::size_t>(i)])
                check_number_value(a, opt, value, whole_number, con);
            return scan_value(value).first;
        };
        if (has("-t")) cfg.chrg_thr = number("-t", false);
        if (has("-w")) cfg.wdth = number("-w", false);
        if (has("-s")) cfg.gen_sel = truncate_to_int(number("-s", true));
        if (has("-m")) cfg.mz_min = truncate_to_int(number("-m", true));
        if (a == mzml_option && cfg.mzml == mzml_spectra::none) cfg.mzml = mzml_spectra::exact;
        if (a == mzml_integer_option) cfg.mzml = mzml_spectra::exact_and_integer;
        check_mzml_spelling(a, con);
        if (!blank(a) && !option_in(a) && !is_long_option(a) && !is_option_value(argc, argv, i))
            con.warn(a + " matches no option and is ignored" + did_you_mean(a));
    }
    if (argc > max_args + 1) {
        const int more = argc - max_args - 2;
        const char* first = argv[max_args + 1] ? argv[max_args + 1] : "";
        con.warn(std::string("only the first nine arguments are read: ") + first +
                 (more > 0 ? " and the " + std::to_string(more) + " after it are" : " is") +
                 " ignored");
    }
    // Masses start at 1; a lower limit below it would index outside the spectrum.
    cfg.mz_min = std::max(cfg.mz_min, 1);
    return cfg;
}

namespace {

// A decimal integer with an optional sign, all of the text; false otherwise or out of range.
bool whole_text(const char* text, long long& v) {
    std::string_view t(text);
    if (!t.empty() && t[0] == '+') t.remove_prefix(1);
    auto res = std::from_chars(t.data(), t.data() + t.size(), v);
    return !t.empty() && res.ec == std::errc() && res.ptr == t.data() + t.size();
}

}  // namespace

bool is_inchikey(std::string_view key) {
    if (key.size() != 27) return false;
    for (std::size_t i = 0; i < key.size(); ++i) {
        const bool hyphen = i == 14 || i == 25;
        if (hyphen ? key[i] != '-' : !(key[i] >= 'A' && key[i] <= 'Z')) return false;
    }
    return true;
}

settings read_environment(settings cfg, console& con) {
    if (const char* t = std::getenv("VISTRA_THREADS")) {
        long long n = 0;
        if (!whole_text(t, n) || n < 1)
            throw stop(std::string("VISTRA_THREADS must be a positive integer, not \"") + t + "\"");
        cfg.threads = static_cast<int>(std::min<long long>(n, max_threads));
    } else {
        const unsigned hw = std::thread::hardware_concurrency();
        cfg.threads = hw == 0 ? 1 : static_cast<int>(std::min<unsigned>(hw, max_threads));
    }
    if (const char* t = std::getenv("VISTRA_SEED")) {
        long long n = 0;
        std::string_view u(t);
        unsigned long long big = 0;
        auto res = std::from_chars(u.data(), u.data() + u.size(), big);
        if (!u.empty() && res.ec == std::errc() && res.ptr == u.data() + u.size())
            cfg.seed = big;
        else if (whole_text(t, n))
            cfg.seed = static_cast<std::uint64_t>(n);   // a negative seed as its two's complement
        else
            throw stop(std::string("VISTRA_SEED must be an integer, not \"") + t + "\"");
    }
    // Chemical names come in the environment, not as options: their hyphens would match the
    // options' letters. Empty counts as unset.
    if (const char* t = std::getenv("VISTRA_NAME")) cfg.record_name = t;
    if (const char* t = std::getenv("VISTRA_INCHIKEY"); t && *t) {
        if (is_inchikey(t)) {
            cfg.inchikey = t;
        } else {
            std::string shown(t);
            for (char& c : shown)
                if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
            con.warn("VISTRA_INCHIKEY \"" + shown +
                     "\" is not an InChIKey (14 upper-case letters, '-', 10, '-', 1); result.msp "
                     "gets no InChIKey line");
        }
    }
    return cfg;
}

settings choose_result_file(settings cfg) {
    if (!cfg.fname.empty()) {
        check_readable(cfg.fname);
        cfg.res_kind = layout_from_name(cfg.fname);
        cfg.layout_by_name = true;
        return cfg;
    }
    const bool e1 = exists(fname1), e2 = exists(fname2), e3 = exists(fname3),
               e4 = exists(fname4);
    if (e1 && e2) throw stop("cannot process both EI and CID .res files!");
    if (e3 && e4) throw stop("cannot process both EI and CID tmp.res files!");
    if (!e1 && !e2 && !e3 && !e4)
        throw stop("! res file does not exist !: none of zurak.res, zurak_cid.res, tmpzurak.res, "
                   "tmpzurak_cid.res in the working directory; name the file with -f NAME, see "
                   "vistra --help");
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
