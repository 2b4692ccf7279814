// MSP libraries, streamed: lines are cut out of one fixed buffer and a record is built a line at
// a time, so memory stays bounded whatever the size of the file. A record is the run of lines
// between blank lines; it also ends where its peaks are complete (Num Peaks reached, the next
// line a key) or where a key line follows its peaks, since some exports leave out the blank line.
#include "compare/msp_reader.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <utility>

#include "support/chars.hpp"
#include "support/input_file.hpp"
#include "support/stop.hpp"

namespace vistra {

namespace {

constexpr std::size_t buffer_size = msp_max_line + 2;   // a full line, '\r' and '\n'
constexpr std::size_t head_size = 65536;                // what is checked for binary content

bool is_blank(char c) { return c == ' ' || c == '\t'; }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

inline std::string_view trim(std::string_view s) {
    while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
    return s;
}

// The key of a "Key: value" line in one spelling: lower case, without blanks and underscores
// ("Num Peaks", "NUM PEAKS", "num_peaks" are all "numpeaks").
enum class key_kind { other, name, inchikey, formula, id, num_peaks };

key_kind classify_key(std::string_view key) {
    char k[16];
    std::size_t n = 0;
    for (char c : key) {
        if (c == ' ' || c == '\t' || c == '_') continue;
        if (n == sizeof k) return key_kind::other;
        k[n++] = lower(c);
    }
    const std::string_view s(k, n);
    if (s == "name" || s == "compoundname") return key_kind::name;
    if (s == "inchikey") return key_kind::inchikey;
    if (s == "formula") return key_kind::formula;
    if (s == "db#" || s == "id") return key_kind::id;
    if (s == "numpeaks") return key_kind::num_peaks;
    return key_kind::other;
}

// A peak line begins with a number; a key never does.
bool starts_number(std::string_view t) {
    std::size_t i = 0;
    if (i < t.size() && (t[i] == '-' || t[i] == '+')) ++i;
    if (i < t.size() && t[i] == '.') ++i;
    return i < t.size() && is_digit(t[i]);
}

// 10^k for k = 0..22, every one exact in a double.
constexpr double exact_pow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                  1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                  1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// A number at p: decimal, with an optional sign, fraction and exponent (also "inf" and "nan",
// kept as read). Returns the end of the number, or nullptr when there is none. The common forms
// (at most 15 digits, no exponent) are an exact integer divided by an exact power of ten, which
// IEEE division rounds correctly; everything else goes to from_chars, which is exact too.
// The character at end is never part of a number (a blank, a line end or the buffer's sentinel),
// so the digit loops need no bound.
const char* scan_number_slow(const char* digits, const char* end, bool neg, double& v);

inline const char* scan_number(const char* p, const char* end, double& v) {
    bool neg = false;
    if (*p == '-' || *p == '+') {
        neg = *p == '-';
        ++p;
    }
    const char* digits = p;
    std::uint64_t m = 0;
    while (static_cast<unsigned>(*p - '0') < 10) m = m * 10 + static_cast<unsigned>(*p++ - '0');
    std::ptrdiff_t nd = p - digits, frac = 0;
    if (*p == '.') {
        const char* f = ++p;
        while (static_cast<unsigned>(*p - '0') < 10)
            m = m * 10 + static_cast<unsigned>(*p++ - '0');
        frac = p - f;
        nd += frac;
    }
    if (nd > 0 && nd <= 15 && (*p | 0x20) != 'e') [[likely]] {
        double x = static_cast<double>(m);
        if (frac != 0) x /= exact_pow10[frac];
        v = neg ? -x : x;
        return p;
    }
    return scan_number_slow(digits, end, neg, v);
}

// Long numbers, exponents, "inf" and "nan": from_chars, which takes no '+' and no blank (the sign
// is put back by hand).
[[gnu::noinline]] const char* scan_number_slow(const char* q, const char* end, bool neg,
                                               double& v) {
    if (q < end && (*q == '-' || *q == '+')) return nullptr;
    double x = 0.0;
    const auto res = std::from_chars(q, end, x, std::chars_format::general);
    if (res.ec == std::errc::result_out_of_range) {
        // Too large or too small for a double: what strtod gives (infinity, or 0 and the
        // subnormals), from a copy of the number's text.
        std::string text(q, res.ptr);
        x = std::strtod(text.c_str(), nullptr);
    } else if (res.ec != std::errc()) {
        return nullptr;
    }
    if (res.ptr == q) return nullptr;
    v = neg ? -x : x;
    return res.ptr;
}

// The peaks of one line: "m/z intensity" pairs separated by blanks, tabs or ';', the two numbers
// of a pair by blanks, a tab or ':' (Golm); a pair may be followed by an annotation in double
// quotes (one left open runs to the end of the line). False when the line is anything else.
bool scan_peaks(const char* p, const char* end, std::vector<msp_peak>& out) {
    for (;;) {
        while (p < end && (is_blank(*p) || *p == ';')) ++p;
        if (p == end) return true;
        msp_peak pk;
        p = scan_number(p, end, pk.mz);
        if (!p) return false;
        while (p < end && is_blank(*p)) ++p;
        if (p < end && *p == ':') {
            ++p;
            while (p < end && is_blank(*p)) ++p;
        }
        p = scan_number(p, end, pk.intensity);
        if (!p) return false;
        out.push_back(pk);
        if (p == end) return true;
        if (!is_blank(*p) && *p != ';' && *p != '"') return false;
        while (p < end && is_blank(*p)) ++p;
        if (p < end && *p == '"') {
            const void* close = std::memchr(p + 1, '"', static_cast<std::size_t>(end - p - 1));
            if (!close) return true;
            p = static_cast<const char*>(close) + 1;
            if (p < end && !is_blank(*p) && *p != ';') return false;
        }
    }
}

// A count: digits only, surrounded by blanks.
bool scan_count(std::string_view s, std::size_t& n) {
    s = trim(s);
    if (s.empty()) return false;
    const auto res = std::from_chars(s.data(), s.data() + s.size(), n);
    return res.ec == std::errc() && res.ptr == s.data() + s.size();
}

std::string_view without_bom(std::string_view s) {
    if (s.size() >= 3 && s.substr(0, 3) == "\xEF\xBB\xBF") s.remove_prefix(3);
    return s;
}

std::string count_text(std::size_t n) { return std::to_string(n); }

}  // namespace

bool looks_like_msp(std::string_view head) {
    head = without_bom(head);
    if (head.find('\0') != std::string_view::npos) return false;
    while (!head.empty()) {
        const std::size_t nl = head.find('\n');
        std::string_view line = head.substr(0, nl);
        head = nl == std::string_view::npos ? std::string_view() : head.substr(nl + 1);
        line = trim(line);
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos || line.empty() || starts_number(line)) continue;
        const key_kind k = classify_key(line.substr(0, colon));
        if (k == key_kind::name || k == key_kind::num_peaks) return true;
    }
    return false;
}

std::string msp_warning_text(const std::string& path, const msp_warning& w) {
    return (path == "-" ? std::string("standard input") : path) + " line " +
           std::to_string(w.line) + ": " + w.reason + "; record skipped";
}

struct msp_reader::state {
    std::string path;      // as given
    std::string display;   // in messages
    int fd = -1;
    bool own_fd = false;
    std::function<void(const msp_warning&)> on_skip;
    std::unique_ptr<char[]> buf;
    std::size_t pos = 0, len = 0;
    bool eof = false;
    std::size_t line_no = 0;
    std::size_t good = 0, skipped = 0;

    struct line_t {
        std::string_view text;
        std::size_t no = 0;
        bool overlong = false;
    };
    bool have_pending = false;
    line_t pending;

    ~state() {
        if (own_fd && fd >= 0) ::close(fd);
    }

    // Appends what the file gives into the free end of the buffer; false at its end.
    bool fill() {
        for (;;) {
            const ssize_t n = ::read(fd, buf.get() + len, buffer_size - len);
            if (n > 0) {
                len += static_cast<std::size_t>(n);
                buf[len] = '\0';   // the sentinel after the last line
                return true;
            }
            if (n == 0) {
                eof = true;
                return false;
            }
            if (errno == EINTR) continue;
            throw stop("error reading " + display + ": " + std::strerror(errno));
        }
    }

    // The next line without its '\n' and a '\r' before it; a line longer than the buffer is
    // passed over and returned empty, marked overlong. The text stays valid until the next call.
    bool next_line(line_t& ln) {
        if (have_pending) {
            have_pending = false;
            ln = pending;
            return true;
        }
        for (;;) {
            const char* s = buf.get() + pos;
            const std::size_t avail = len - pos;
            const void* nl = std::memchr(s, '\n', avail);
            if (nl || (eof && avail > 0)) {
                std::size_t n = nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - s)
                                   : avail;
                pos += nl ? n + 1 : n;
                if (n > 0 && s[n - 1] == '\r') --n;
                if (n > msp_max_line)
                    ln = line_t{std::string_view(), ++line_no, true};
                else
                    ln = line_t{std::string_view(s, n), ++line_no, false};
                return true;
            }
            if (eof) return false;
            if (pos > 0) {
                std::memmove(buf.get(), s, avail);
                len = avail;
                pos = 0;
                buf[len] = '\0';
            }
            if (len == buffer_size) {
                skip_rest_of_line();
                ln = line_t{std::string_view(), ++line_no, true};
                return true;
            }
            fill();
        }
    }

    // Drops the buffer and reads on to just after the next '\n'.
    void skip_rest_of_line() {
        for (;;) {
            len = 0;
            pos = 0;
            if (!fill()) return;
            if (const void* nl = std::memchr(buf.get(), '\n', len)) {
                pos = static_cast<std::size_t>(static_cast<const char*>(nl) - buf.get()) + 1;
                return;
            }
        }
    }

    void unread(const line_t& ln) {
        pending = ln;
        have_pending = true;
    }
};

msp_reader::msp_reader(const std::string& path, std::function<void(const msp_warning&)> on_skip)
    : st_(std::make_unique<state>()) {
    state& s = *st_;
    s.path = path;
    s.on_skip = std::move(on_skip);
    if (path == "-") {
        s.display = "standard input";
        s.fd = 0;
    } else {
        s.display = path;
        std::string why;
        s.fd = open_regular_input(path, why);
        if (s.fd < 0) throw stop("cannot open " + path + ": " + why);
        s.own_fd = true;
    }
    s.buf.reset(new char[buffer_size + 1]);   // not cleared: only what fill() wrote is read
    s.buf[0] = '\0';
    while (!s.eof && s.len < head_size) s.fill();

    std::string_view head(s.buf.get(), std::min(s.len, head_size));
    if (head.empty()) throw stop(s.display + ": empty file, not an MSP library");
    if (head.find('\0') != std::string_view::npos)
        throw stop(s.display + ": binary content, not an MSP library");
    if (!looks_like_msp(head))
        throw stop(s.display + ": not an MSP library (no Name or Num Peaks line)");
    if (without_bom(head).size() != head.size()) s.pos = 3;
}

msp_reader::~msp_reader() = default;

const std::string& msp_reader::path() const { return st_->path; }
std::size_t msp_reader::records_read() const { return st_->good; }
std::size_t msp_reader::records_skipped() const { return st_->skipped; }

bool msp_reader::next(msp_record& rec) {
    state& s = *st_;
    using line_t = state::line_t;

    enum class phase { none, header, peaks, complete };
    phase ph = phase::none;
    bool damaged = false;
    msp_warning damage;
    bool declared = false;
    std::size_t num_peaks = 0, num_peaks_line = 0;
    bool have_name = false, have_key = false, have_formula = false, have_id = false;

    auto reset = [&] {
        rec.name.clear();
        rec.inchikey.clear();
        rec.formula.clear();
        rec.id.clear();
        rec.peaks.clear();
        rec.line = 0;
        ph = phase::none;
        damaged = false;
        declared = false;
        num_peaks = num_peaks_line = 0;
        have_name = have_key = have_formula = have_id = false;
    };
    auto mark = [&](std::size_t line, std::string reason) {
        if (damaged) return;
        damaged = true;
        damage = msp_warning{line, std::move(reason)};
        rec.peaks.clear();
    };
    auto begin = [&](const line_t& ln) {
        if (ph == phase::none) {
            ph = phase::header;
            rec.line = ln.no;
        }
    };
    // The end of a record: true when it is good and returned.
    auto finish = [&]() -> bool {
        if (!damaged) {
            if (rec.peaks.empty())
                mark(rec.line, "record has no peaks");
            else if (declared && rec.peaks.size() != num_peaks)
                mark(num_peaks_line, "Num Peaks is " + count_text(num_peaks) +
                                         " but the record has " + count_text(rec.peaks.size()) +
                                         " peaks");
        }
        if (!damaged) {
            ++s.good;
            return true;
        }
        ++s.skipped;
        if (s.on_skip) s.on_skip(damage);
        reset();
        return false;
    };

    reset();
    line_t ln;
    for (;;) {
        if (!s.next_line(ln)) {
            if (ph == phase::none) return false;
            if (finish()) return true;
            continue;
        }
        if (ln.overlong) {
            if (ph == phase::complete) {
                s.unread(ln);
                if (finish()) return true;
                continue;
            }
            begin(ln);
            mark(ln.no, "line longer than " + count_text(msp_max_line) + " bytes");
            continue;
        }
        const std::string_view t = trim(ln.text);
        if (t.empty()) {
            if (ph == phase::none) continue;
            if (finish()) return true;
            continue;
        }
        if (starts_number(t)) {
            if (ph == phase::complete) {
                mark(num_peaks_line, "Num Peaks is " + count_text(num_peaks) +
                                         " but the record has more peaks");
                ph = phase::peaks;
                continue;
            }
            begin(ln);
            ph = phase::peaks;
            if (damaged) continue;
            if (!scan_peaks(t.data(), t.data() + t.size(), rec.peaks)) {
                mark(ln.no, "peak line is not pairs of m/z and intensity");
                continue;
            }
            if (rec.peaks.size() > msp_max_peaks) {
                mark(ln.no, "record has more than " + count_text(msp_max_peaks) + " peaks");
                continue;
            }
            if (declared) {
                if (rec.peaks.size() == num_peaks)
                    ph = phase::complete;
                else if (rec.peaks.size() > num_peaks)
                    mark(num_peaks_line, "Num Peaks is " + count_text(num_peaks) +
                                             " but the record has more peaks");
            }
            continue;
        }
        const std::size_t colon = t.find(':');
        if (colon == std::string_view::npos) {
            // Free text: passed over in a header, a fault among the peaks.
            if (ph == phase::peaks) mark(ln.no, "peak line is not pairs of m/z and intensity");
            if (ph == phase::complete) {
                if (finish()) return true;
            }
            continue;
        }
        // A key line. After peaks it begins the next record.
        if (ph == phase::peaks || ph == phase::complete) {
            s.unread(ln);
            if (finish()) return true;
            continue;
        }
        begin(ln);
        const key_kind k = classify_key(trim(t.substr(0, colon)));
        if (k == key_kind::other || damaged) continue;
        const std::string_view value = trim(t.substr(colon + 1));
        if (value.find('\0') != std::string_view::npos) {
            mark(ln.no, "NUL byte in a header line");
            continue;
        }
        switch (k) {
            case key_kind::name:
                if (!have_name) rec.name.assign(value), have_name = true;
                break;
            case key_kind::inchikey:
                if (!have_key) rec.inchikey.assign(value), have_key = true;
                break;
            case key_kind::formula:
                if (!have_formula) rec.formula.assign(value), have_formula = true;
                break;
            case key_kind::id:
                if (!have_id) rec.id.assign(value), have_id = true;
                break;
            case key_kind::num_peaks:
                if (declared) break;
                if (!scan_count(value, num_peaks)) {
                    mark(ln.no, "Num Peaks is not a count");
                    break;
                }
                declared = true;
                num_peaks_line = ln.no;
                if (num_peaks > msp_max_peaks)
                    mark(ln.no, "record has more than " + count_text(msp_max_peaks) + " peaks");
                break;
            case key_kind::other:
                break;
        }
    }
}

}  // namespace vistra
