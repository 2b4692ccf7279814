#include "support/quadtext.hpp"

#include <quadmath.h>

#include <cctype>
#include <cstdint>

#include "support/chars.hpp"

namespace vistra {
namespace {

bool is_sep(char c) { return c == ' ' || c == ',' || c == '\t' || c == '\r' || c == '\n'; }

// Case-insensitive comparison of t with a lower-case word.
bool same_word(std::string_view t, std::string_view word) {
    if (t.size() != word.size()) return false;
    for (std::size_t i = 0; i < t.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(t[i])) != word[i]) return false;
    return true;
}

std::string quad_text(quad value, int w, int d) {
    if (d < 0) d = 0;
    bool neg = false;
    std::uint64_t n = 0;
    if (quad_round_fixed(value, d, neg, n)) {
        // The digits of n with the point d places from the right, as "%*.*Qf" writes them.
        char digits[24];
        char* e = digits + sizeof digits;
        char* b = e;
        int placed = 0;
        do {
            *--b = static_cast<char>('0' + n % 10);
            n /= 10;
            if (++placed == d) *--b = '.';
        } while (n > 0 || placed < d + 1);
        if (neg) *--b = '-';
        const std::size_t len = static_cast<std::size_t>(e - b);
        std::string s;
        if (static_cast<int>(len) < w) s.assign(static_cast<std::size_t>(w) - len, ' ');
        s.append(b, len);
        return s;
    }
    char buf[80];
    int len = quadmath_snprintf(buf, sizeof buf, "%*.*Qf", w, d, value);
    if (len < 0) return {};
    if (static_cast<std::size_t>(len) < sizeof buf) return std::string(buf, static_cast<std::size_t>(len));
    std::string big(static_cast<std::size_t>(len) + 1, '\0');
    quadmath_snprintf(big.data(), big.size(), "%*.*Qf", w, d, value);
    big.resize(static_cast<std::size_t>(len));
    return big;
}

}  // namespace

bool quad_round_fixed(quad v, int d, bool& neg, std::uint64_t& n) {
    // "%.*Qf" rounds the exact value of v times 10^d to an integer (ties to even). The quad
    // product t below is off from that exact value by at most half an ulp (t * 2^-113), so
    // rounding t gives the same integer unless t lies within that distance of a half: those
    // cases (true decimal ties among them), huge values and NaN are left to quadmath_snprintf.
    static constexpr quad pow10[] = {1.0Q, 1e1Q, 1e2Q, 1e3Q, 1e4Q, 1e5Q, 1e6Q, 1e7Q, 1e8Q, 1e9Q};
    if (d < 0 || d > 9) return false;
    neg = signbitq(v);
    const quad a = neg ? -v : v;
    const quad t = a * pow10[d];
    if (!(t < 1.0e17Q)) return false;
    n = static_cast<std::uint64_t>(t);
    const quad frac = t - static_cast<quad>(n);   // exact: the low bits of t
    if (fabsq(frac - 0.5Q) <= t * 0x1p-112Q) return false;
    if (frac > 0.5Q) ++n;
    return true;
}

quad read_quad(std::string_view text, bool& ok) {
    ok = false;
    std::size_t i = 0;
    while (i < text.size() && is_sep(text[i])) ++i;
    std::size_t end = i;
    while (end < text.size() && !is_sep(text[end])) ++end;
    std::string_view tok = text.substr(i, end - i);
    if (tok.empty()) return 0;

    // [sign] digits [. digits] [exponent letter [sign] digits], at least one mantissa digit.
    std::string buf;
    buf.reserve(tok.size());
    std::size_t p = 0;
    if (p < tok.size() && (tok[p] == '+' || tok[p] == '-')) buf += tok[p++];
    std::string_view rest = tok.substr(p);
    if (same_word(rest, "inf") || same_word(rest, "infinity") || same_word(rest, "nan")) {
        // The words a non-finite value is written as, so that such a text reads back.
        buf += rest;
        ok = true;
        return strtoflt128(buf.c_str(), nullptr);
    }
    int mant_digits = 0;
    while (p < tok.size() && is_digit(tok[p])) { buf += tok[p++]; ++mant_digits; }
    if (p < tok.size() && tok[p] == '.') {
        buf += tok[p++];
        while (p < tok.size() && is_digit(tok[p])) { buf += tok[p++]; ++mant_digits; }
    }
    if (mant_digits == 0) return 0;
    if (p < tok.size()) {
        char c = tok[p];
        if (c != 'E' && c != 'e' && c != 'D' && c != 'd') return 0;
        buf += 'E';
        ++p;
        if (p < tok.size() && (tok[p] == '+' || tok[p] == '-')) buf += tok[p++];
        int exp_digits = 0;
        while (p < tok.size() && is_digit(tok[p])) { buf += tok[p++]; ++exp_digits; }
        if (exp_digits == 0 || p != tok.size()) return 0;
    }
    ok = true;
    return strtoflt128(buf.c_str(), nullptr);
}

std::string quad_fixed(quad value, int w, int d) { return quad_text(value, w, d); }

std::string quad_fixed_field(quad value, int w, int d) {
    std::string s = quad_text(value, w, d);
    if (static_cast<int>(s.size()) > w) return std::string(static_cast<std::size_t>(w > 0 ? w : 0), '*');
    return s;
}

}  // namespace vistra
