#include "spectrum/sixdec.hpp"

#include <optional>

#include <cstdint>

#include <quadmath.h>

#include "support/chars.hpp"

namespace vistra {
namespace {

quad read_value(std::string_view text) {
    bool ok = false;
    quad v = read_quad(text, ok);
    return ok ? v : quad(0);
}

// A 6-decimal text ("  -12.345600", "0.00002") as its sign and an exact count of millionths.
// False for every other form (exponent, more than 6 decimals, 10^12 or more); those take the
// general conversion.
bool read_millionths(std::string_view s, bool& neg, std::uint64_t& m) {
    std::size_t i = 0, n = s.size();
    while (i < n && s[i] == ' ') ++i;
    neg = i < n && s[i] == '-';
    if (neg) ++i;
    m = 0;
    int digits = 0, decimals = 0;
    bool point = false;
    for (; i < n && s[i] != ' '; ++i) {
        char c = s[i];
        if (c == '.' && !point) {
            point = true;
        } else if (is_digit(c)) {
            if (++digits > 18) return false;
            if (point && ++decimals > 6) return false;
            m = m * 10 + static_cast<unsigned>(c - '0');
        } else {
            return false;
        }
    }
    while (i < n && s[i] == ' ') ++i;
    if (i != n || digits == 0 || digits + 6 - decimals > 18) return false;
    for (; decimals < 6; ++decimals) m *= 10;
    return true;
}

}  // namespace

quad floatv(std::string_view key, const dictionary_t& d) {
    // The whole stored value: a 16-column value has no more, and one written wider (an intensity
    // of 10^9 or more) must be read in full.
    const std::optional<std::string_view> v = d.value_of(key);
    return v ? sixdec_value(*v) : quad(0);
}

quad sixdec_value(std::string_view text) {
    // Quad division of an exact integer by the exact 10^6 is correctly rounded, as the decimal
    // conversion of the text is: the same bits.
    bool neg = false;
    std::uint64_t m = 0;
    if (!read_millionths(text, neg, m)) return read_value(text);
    quad v = quad_from_fixed(m, 6);
    return neg ? -v : v;
}

bool sixdec_round(quad v, bool& neg, std::uint64_t& n) { return quad_round_fixed(v, 6, neg, n); }

void append_sixdec(std::string& out, bool neg, std::uint64_t n) {
    // Digits from the right, the point after the sixth, at least one digit before it.
    char buf[24];
    char* const e = buf + sizeof buf;
    char* b = e;
    for (int placed = 0; placed < 7 || n > 0; ++placed) {
        if (placed == 6) *--b = '.';
        *--b = static_cast<char>('0' + n % 10);
        n /= 10;
    }
    if (neg) *--b = '-';
    const std::size_t len = static_cast<std::size_t>(e - b);
    if (len < 16) out.append(16 - len, ' ');
    out.append(b, len);
}

std::string sixdec_text(quad v) {
    bool neg = false;
    std::uint64_t n = 0;
    if (!sixdec_round(v, neg, n)) return quad_fixed(v, 16, 6);
    std::string s;
    append_sixdec(s, neg, n);
    return s;
}

quad sixdec_stored(quad v) {
    bool neg = false;
    std::uint64_t n = 0;
    if (!sixdec_round(v, neg, n)) return sixdec_value(quad_fixed(v, 16, 6));
    // The text of n millionths reads back as this quotient (see sixdec_value).
    const quad r = quad_from_fixed(n, 6);
    return neg ? -r : r;
}

}  // namespace vistra
