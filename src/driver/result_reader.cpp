#include "driver/result_reader.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "support/chars.hpp"
#include "support/input_file.hpp"
#include "support/stop.hpp"

namespace vistra {
namespace {

constexpr std::size_t window = std::size_t{1} << 20;

// Characters that end a value: blanks, tabs, carriage returns (a CR-LF file reads like an LF
// one), line ends and commas.
struct separator_table {
    bool sep[256] = {};
    constexpr separator_table() {
        sep[static_cast<unsigned char>(' ')] = true;
        sep[static_cast<unsigned char>('\t')] = true;
        sep[static_cast<unsigned char>('\r')] = true;
        sep[static_cast<unsigned char>('\n')] = true;
        sep[static_cast<unsigned char>(',')] = true;
    }
};
constexpr separator_table separators;

inline bool is_sep(char c) { return separators.sep[static_cast<unsigned char>(c)]; }

// The offending text as it can go into a one-line message.
std::string shown(const char* b, const char* e) {
    constexpr std::size_t max_shown = 40;
    std::size_t n = static_cast<std::size_t>(e - b);
    std::string s;
    for (std::size_t i = 0; i < n && i < max_shown; ++i) {
        unsigned char c = static_cast<unsigned char>(b[i]);
        s += (c >= 0x20 && c < 0x7f) ? static_cast<char>(c) : '?';
    }
    if (n > max_shown) s += "...";
    return s;
}

}  // namespace

result_reader::result_reader(const std::string& fname, record_layout res_kind, bool by_name)
    : fname_(fname), res_kind_(res_kind) {
    if (res_kind_ == record_layout::none) throw stop("no record layout for result file " + fname);
    if (by_name)
        layout_note_ = res_kind_ == record_layout::cid
                           ? " (read in the CID layout, as the name holds \"cid\")"
                           : " (read in the EI layout, as the name holds no \"cid\")";
    std::string why;
    fd_ = open_regular_input(fname, why);
    if (fd_ < 0) throw stop("cannot read result file " + fname + ": " + why);
    buf_.assign(window + 1, '\0');
}

result_reader::~result_reader() {
    if (fd_ >= 0) ::close(fd_);
}

// Moves the bytes from keep on to the front of the window (keep becomes 0) and reads more input
// behind them, growing the window only when a single value fills it. False at the end of the
// file. The byte after the data is always a NUL, which ends every scan of the fast paths.
bool result_reader::fill(std::size_t& keep) {
    if (eof_) return false;
    if (keep > 0) {
        std::memmove(buf_.data(), buf_.data() + keep, end_ - keep);
        end_ -= keep;
        pos_ -= keep;
        keep = 0;
        buf_[end_] = '\0';
    }
    std::size_t capacity = buf_.size() - 1;
    if (end_ == capacity) {
        capacity *= 2;
        buf_.resize(capacity + 1);
    }
    for (;;) {
        ssize_t n = ::read(fd_, buf_.data() + end_, capacity - end_);
        if (n > 0) {
            end_ += static_cast<std::size_t>(n);
            buf_[end_] = '\0';
            return true;
        }
        if (n == 0) {
            eof_ = true;
            return false;
        }
        if (errno != EINTR)
            throw stop("cannot read result file " + fname_ + ": " + std::strerror(errno));
    }
}

// Passes over blanks and line ends up to the next value. One comma may stand among them; a
// second one (or one before the first value of a record) would be an empty value, which the
// result files never hold.
result_reader::sep result_reader::skip_separator(bool record_start) {
    bool comma = record_start;
    for (;;) {
        if (pos_ == end_) {
            std::size_t keep = pos_;
            if (!fill(keep)) return sep::end;
        }
        switch (buf_[pos_]) {
        case ' ':
        case '\t':
        case '\r':
            ++pos_;
            break;
        case '\n':
            ++pos_;
            ++line_;
            break;
        case ',':
            if (comma) return sep::empty;
            comma = true;
            ++pos_;
            break;
        default:
            return sep::value;
        }
    }
}

// The value that starts at pos_, as buf_[begin, stop); pos_ is left on the separator after it.
// False when the value runs into the end of the file (it may be cut short).
bool result_reader::token(std::size_t& begin, std::size_t& stop) {
    std::size_t keep = pos_;
    std::size_t p = pos_;
    for (;;) {
        const char* d = buf_.data();
        while (p < end_ && !is_sep(d[p])) ++p;
        if (p < end_) {
            begin = keep;
            stop = p;
            pos_ = p;
            return true;
        }
        std::size_t scanned = p - keep;
        if (!fill(keep)) {
            begin = keep;
            stop = end_;
            pos_ = end_;
            return false;
        }
        p = keep + scanned;
    }
}

// Whatever stands after a record's last value on its line belongs to no record.
void result_reader::skip_line() {
    // Usually the last value ends the line. buf_[end_] is a NUL, so this reads no further.
    if (buf_[pos_] == '\n') {
        ++pos_;
        ++line_;
        return;
    }
    for (;;) {
        const void* nl = std::memchr(buf_.data() + pos_, '\n', end_ - pos_);
        if (nl) {
            pos_ = static_cast<std::size_t>(static_cast<const char*>(nl) - buf_.data()) + 1;
            ++line_;
            return;
        }
        pos_ = end_;
        std::size_t keep = pos_;
        if (!fill(keep)) return;
    }
}

result_reader::got result_reader::bad(const char* what, long long entry, const char* reason,
                                      std::size_t b, std::size_t e, long long line) {
    std::string field = what;
    if (entry > 0) field += " of entry " + std::to_string(entry);
    if (b == e)
        error_ = "empty value for the " + field + " (" + reason + ")";
    else
        error_ = "bad " + field + " \"" + shown(buf_.data() + b, buf_.data() + e) + "\" (" +
                 reason + ")";
    if (line != rec_.record_line) error_ += " on line " + std::to_string(line);
    return got::bad;
}

namespace {

// Blanks, line ends and at most one comma from p on, as skip_separator passes them; stops on
// anything else, the closing NUL included.
inline const char* skip_blanks(const char* p, long long& line) {
    // The usual case: one blank, then a character above ',' (such as a digit, '-' or '.'),
    // which is no separator. The blank is not the closing NUL, so p[1] is still in the buffer.
    if (p[0] == ' ' && static_cast<unsigned char>(p[1]) > ',') return p + 1;
    bool comma = false;
    for (;;) {
        char c = *p;
        if (c == ' ' || c == '\t' || c == '\r') {
            ++p;
        } else if (c == '\n') {
            ++p;
            ++line;
        } else if (c == ',' && !comma) {
            comma = true;
            ++p;
        } else {
            return p;
        }
    }
}

}  // namespace

// An optionally signed digit string within the 32-bit range.
inline result_reader::got result_reader::value_int(int& v, const char* what, long long entry,
                                                   bool first) {
    // Fast path: the value and the separator after it lie in the window, at most nine digits.
    long long ln = line_;
    const char* d = buf_.data();
    const char* p = first ? d + pos_ : skip_blanks(d + pos_, ln);
    bool neg = false;
    if (*p == '-' || *p == '+') {
        neg = *p == '-';
        ++p;
    }
    const char* digits = p;
    int acc = 0;
    while (static_cast<unsigned>(*p - '0') <= 9 && p - digits < 9) acc = acc * 10 + (*p++ - '0');
    if (p > digits && is_sep(*p)) {
        v = neg ? -acc : acc;
        pos_ = static_cast<std::size_t>(p - d);
        line_ = ln;
        return got::ok;
    }
    return int_slow(v, what, entry, first);
}

// Everything else: values that cross the end of the window, long digit strings, bad values.
result_reader::got result_reader::int_slow(int& v, const char* what, long long entry, bool first) {
    if (!first) {
        sep s = skip_separator(false);
        if (s == sep::end) return got::end;
        if (s == sep::empty) return bad(what, entry, "two commas", pos_, pos_, line_);
    }
    const long long line = line_;
    std::size_t b = 0, e = 0;
    const bool complete = token(b, e);
    const char* p = buf_.data() + b;
    const char* q = buf_.data() + e;
    bool neg = false;
    if (*p == '+' || *p == '-') {
        neg = *p == '-';
        ++p;
    }
    // A lone sign cut off by the end of the file is an unfinished record, not a bad value.
    if (p == q) return complete ? bad(what, entry, "not an integer", b, e, line) : got::end;
    std::uint64_t acc = 0;
    for (; p < q; ++p) {
        if (!is_digit(*p)) return bad(what, entry, "not an integer", b, e, line);
        if (acc <= 2147483648u) acc = acc * 10 + static_cast<unsigned>(*p - '0');
    }
    if (acc > (neg ? 2147483648u : 2147483647u))
        return bad(what, entry, "beyond the 32-bit integer range", b, e, line);
    v = neg ? static_cast<int>(-static_cast<long long>(acc)) : static_cast<int>(acc);
    return got::ok;
}

namespace {

enum class form { ok, bad, unfinished };

// Decimal form: optional sign, digits with an optional point (at least one digit), optional
// exponent letter E, e, D or d with optional sign and at least one digit. unfinished: no wrong
// character, but the text stops before the form is complete.
form real_form(const char* s, std::size_t n, bool& plain) {
    std::size_t i = 0;
    plain = s[0] != '+';
    if (s[0] == '+' || s[0] == '-') ++i;
    int ndig = 0, nexp = 0;
    bool point = false, expo = false;
    for (; i < n; ++i) {
        char c = s[i];
        if (is_digit(c)) {
            (expo ? nexp : ndig) += 1;
        } else if (c == '.' && !point && !expo) {
            point = true;
        } else if ((c == 'E' || c == 'e' || c == 'D' || c == 'd') && !expo && ndig > 0) {
            expo = true;
            if (c == 'D' || c == 'd') plain = false;
            if (i + 1 < n && (s[i + 1] == '+' || s[i + 1] == '-')) ++i;
        } else {
            return form::bad;
        }
    }
    return (ndig == 0 || (expo && nexp == 0)) ? form::unfinished : form::ok;
}

// Correctly rounded value of a text of real_form; false when it is too large for a double.
// plain: no plus sign in front and no letter D, so that from_chars takes it as it stands.
bool real_value(const char* s, std::size_t n, bool plain, double& v) {
    char small[128] = {};
    std::string large;
    const char* t = s;
    std::size_t m = n;
    if (!plain) {
        char* w = small;
        if (n + 1 > sizeof small) {
            large.resize(n + 1);
            w = large.data();
        }
        m = 0;
        for (std::size_t k = (s[0] == '+') ? 1 : 0; k < n; ++k)
            w[m++] = (s[k] == 'D' || s[k] == 'd') ? 'e' : s[k];
        t = w;
    }
    auto res = std::from_chars(t, t + m, v, std::chars_format::general);
    if (res.ec == std::errc() && res.ptr == t + m) return true;
    // Out of range: tiny values become 0 or subnormal as strtod gives them, huge ones are
    // refused. strtod needs the text NUL-terminated.
    std::string z(t, m);
    double x = std::strtod(z.c_str(), nullptr);
    if (std::isinf(x)) return false;
    v = x;
    return true;
}

// Every power of ten up to 10^22 is exactly a double.
constexpr double exact_pow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                  1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                  1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// The files' usual form, an optionally signed digit string with an optional point and no
// exponent, followed by a separator: the end of the text, or nullptr for any other text. With at
// most 19 digits whose integer value m fits in 53 bits, m and 10^(digits after the point) are
// both exact doubles, so their quotient is the correctly rounded value, the same double that
// from_chars gives.
inline const char* plain_decimal(const char* p, double& v) {
    const bool neg = *p == '-';
    if (*p == '-' || *p == '+') ++p;
    const char* digits = p;
    std::uint64_t m = 0;   // wraps on long strings, which are refused below
    while (static_cast<unsigned>(*p - '0') <= 9) m = m * 10 + static_cast<unsigned>(*p++ - '0');
    std::ptrdiff_t n = p - digits, after = 0;
    if (*p == '.') {
        const char* frac = ++p;
        while (static_cast<unsigned>(*p - '0') <= 9) m = m * 10 + static_cast<unsigned>(*p++ - '0');
        after = p - frac;
        n += after;
    }
    if (n == 0 || n > 19 || m > (std::uint64_t{1} << 53) || !is_sep(*p)) return nullptr;
    const double x = static_cast<double>(m) / exact_pow10[after];
    v = neg ? -x : x;
    return p;
}

}  // namespace

// A decimal number with optional point and optional exponent (E, e, D or d), converted exactly.
inline result_reader::got result_reader::value_real(double& v, const char* what, bool first) {
    // Fast paths: the value and the separator after it lie in the window.
    long long ln = line_;
    const char* d = buf_.data();
    const char* p = first ? d + pos_ : skip_blanks(d + pos_, ln);
    if (const char* e = plain_decimal(p, v)) {
        pos_ = static_cast<std::size_t>(e - d);
        line_ = ln;
        return got::ok;
    }
    const char* q = p;
    while (*q && !is_sep(*q)) ++q;
    bool plain = true;
    if (q > p && is_sep(*q) && real_form(p, static_cast<std::size_t>(q - p), plain) == form::ok &&
        real_value(p, static_cast<std::size_t>(q - p), plain, v)) {
        pos_ = static_cast<std::size_t>(q - d);
        line_ = ln;
        return got::ok;
    }
    return real_slow(v, what, first);
}

result_reader::got result_reader::real_slow(double& v, const char* what, bool first) {
    if (!first) {
        sep s = skip_separator(false);
        if (s == sep::end) return got::end;
        if (s == sep::empty) return bad(what, 0, "two commas", pos_, pos_, line_);
    }
    const long long line = line_;
    std::size_t b = 0, e = 0;
    const bool complete = token(b, e);
    const char* s = buf_.data() + b;
    const std::size_t n = e - b;
    bool plain = true;
    switch (real_form(s, n, plain)) {
    case form::bad:
        return bad(what, 0, "not a number", b, e, line);
    case form::unfinished:
        return complete ? bad(what, 0, "not a number", b, e, line) : got::end;
    case form::ok:
        break;
    }
    if (!real_value(s, n, plain, v)) return bad(what, 0, "too large", b, e, line);
    return got::ok;
}

std::string result_reader::where(const fragment_record& r) const {
    return fname_ + " record " + std::to_string(r.record_no) + " (line " +
           std::to_string(r.record_line) + ")";
}

const fragment_record* result_reader::next() {
    error_.clear();
    switch (read_fields()) {
    case got::end:
        return nullptr;
    case got::bad:
        throw stop("Fail in read: " + where() + ": " + error_ + layout_note_);
    case got::ok:
        break;
    }
    if (rec_.trj < 1 || rec_.trj > max_trj)
        throw stop("trajectory number " + std::to_string(rec_.trj) + " outside 1.." +
                   std::to_string(max_trj) + ": " + where() + layout_note_);
    if (rec_.gen < 0 || rec_.gen > max_gen)
        throw stop("generation " + std::to_string(rec_.gen) + " outside 0.." +
                   std::to_string(max_gen) + ": " + where() + layout_note_);
    for (int k = 0; k < rec_.nelem; ++k)
        if (rec_.nat[static_cast<std::size_t>(k)] < 0)
            throw stop("negative atom count " + std::to_string(rec_.nat[static_cast<std::size_t>(k)]) +
                       " in entry " + std::to_string(k + 1) + ": " + where() + layout_note_);
    return &rec_;
}

// The values of one record into rec_, the line after its last value skipped.
result_reader::got result_reader::read_fields() {
    fragment_record& r = rec_;
    sep s = skip_separator(true);
    if (s == sep::end) return got::end;
    r.record_no = records_ + 1;
    r.record_line = line_;
    if (s == sep::empty) return bad("charge", 0, "a comma before it", pos_, pos_, line_);
    const bool cid = res_kind_ == record_layout::cid;
    got g;
    int unused = 0;
    if ((g = value_real(r.chrg, "charge", true)) != got::ok) return g;
    if ((g = value_int(r.trj, "trajectory number", 0, false)) != got::ok) return g;
    if (cid && (g = value_int(unused, "field 3", 0, false)) != got::ok) return g;
    if ((g = value_int(r.gen, "generation", 0, false)) != got::ok) return g;
    if ((g = value_int(unused, cid ? "field 5" : "field 4", 0, false)) != got::ok) return g;
    if ((g = value_int(r.nelem, "number of element entries", 0, false)) != got::ok) return g;

    // The entry arrays grow with the pairs actually read, never with what nelem claims.
    long long natoms = 0;
    for (long long k = 0; k < r.nelem; ++k) {
        const std::size_t uk = static_cast<std::size_t>(k);
        if (uk >= r.iat.size() || uk >= r.nat.size()) {
            std::size_t grown = std::max<std::size_t>({64, 2 * r.iat.size(), 2 * r.nat.size()});
            r.iat.resize(grown);
            r.nat.resize(grown);
        }
        if ((g = value_int(r.iat[uk], "atomic number", k + 1, false)) != got::ok) return g;
        if ((g = value_int(r.nat[uk], "atom count", k + 1, false)) != got::ok) return g;
        const int c = r.nat[uk];
        if (c >= 0) natoms = (natoms > LLONG_MAX - c) ? LLONG_MAX : natoms + c;
    }
    if (r.nelem < 0) r.nelem = 0;
    skip_line();
    ++records_;
    r.natoms = natoms;
    return got::ok;
}

}  // namespace vistra
