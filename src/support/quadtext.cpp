#include "support/quadtext.hpp"

#include <quadmath.h>

#include <bit>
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

namespace {

// Exact integer arithmetic on the binary form of a quad, so that rounding to decimals and
// dividing by powers of ten cost a few integer operations instead of soft-float ones.
using u128 = unsigned __int128;

constexpr std::uint64_t pow10_int[] = {1,        10,        100,        1000,      10000,
                                       100000,   1000000,   10000000,   100000000, 1000000000};

// 192-bit unsigned integer, w[0] lowest.
struct u192 {
    std::uint64_t w[3] = {0, 0, 0};

    // 64 bits from bit `from` on.
    std::uint64_t bits(int from) const {
        if (from >= 192) return 0;
        const int i = from / 64, o = from % 64;
        std::uint64_t r = w[i] >> o;
        if (o != 0 && i + 1 < 3) r |= w[i + 1] << (64 - o);
        return r;
    }
    bool bit(int i) const { return i >= 0 && i < 192 && ((w[i / 64] >> (i % 64)) & 1u); }
    // Whether any bit below `below` is set.
    bool any_below(int below) const {
        for (int i = 0; i < 3 && below > 0; ++i, below -= 64) {
            const std::uint64_t mask = below >= 64 ? ~0ull : (1ull << below) - 1;
            if (w[i] & mask) return true;
        }
        return false;
    }
    int length() const {
        for (int i = 2; i >= 0; --i)
            if (w[i]) return 64 * i + 64 - std::countl_zero(w[i]);
        return 0;
    }
};

// sig * p for sig below 2^113 and p below 2^64.
u192 times(u128 sig, std::uint64_t p) {
    const u128 a = static_cast<u128>(static_cast<std::uint64_t>(sig)) * p;
    const u128 b = static_cast<u128>(static_cast<std::uint64_t>(sig >> 64)) * p;
    u192 r;
    r.w[0] = static_cast<std::uint64_t>(a);
    const u128 mid = (a >> 64) + static_cast<std::uint64_t>(b);
    r.w[1] = static_cast<std::uint64_t>(mid);
    r.w[2] = static_cast<std::uint64_t>((mid >> 64) + (b >> 64));
    return r;
}

}  // namespace

bool quad_round_fixed(quad v, int d, bool& neg, std::uint64_t& n) {
    if (d < 0 || d > 9) return false;
    const u128 bits = std::bit_cast<u128>(v);
    neg = (bits >> 127) != 0;
    const int biased = static_cast<int>((bits >> 112) & 0x7fff);
    if (biased == 0x7fff) return false;   // NaN, infinities
    u128 sig = bits & ((static_cast<u128>(1) << 112) - 1);
    if (biased != 0) sig |= static_cast<u128>(1) << 112;
    // |v| = sig * 2^-s; |v| * 10^d = p * 2^-s exactly.
    const int s = 16383 + 112 - (biased != 0 ? biased : 1);
    if (s <= 0) return false;             // 2^112 or more
    const u192 p = times(sig, pow10_int[d]);
    if (p.length() > s + 64) return false;   // 2^64 or more after rounding down
    std::uint64_t q = p.bits(s);
    // The dropped bits: at or above one half, and whether anything lies below that half.
    if (p.bit(s - 1) && (p.any_below(s - 1) || (q & 1u))) ++q;
    if (q >= 100000000000000000ull) return false;
    n = q;
    return true;
}

namespace {

// n / den correctly rounded, den a power of ten: a constant, so that the divisions by it below
// become multiplications.
template <std::uint64_t den>
quad from_fixed(std::uint64_t n) {
    if (n == 0) return 0;
    // x = n * 2^k (below 2^158), then q = floor(x / den) by 32-bit digits, far more than the 113
    // bits of a quad, with the remainder as the sticky part.
    const int k = 158 - (64 - std::countl_zero(n));
    u192 x;
    {
        const int i = k / 64, o = k % 64;
        x.w[i] = n << o;
        if (o != 0 && i + 1 < 3) x.w[i + 1] = n >> (64 - o);
    }
    u192 q;
    std::uint64_t rem = 0;
    for (int digit = 5; digit >= 0; --digit) {
        const std::uint64_t part = (x.w[digit / 2] >> (32 * (digit % 2))) & 0xffffffffu;
        const std::uint64_t cur = (rem << 32) | part;
        q.w[digit / 2] |= (cur / den) << (32 * (digit % 2));
        rem = cur % den;
    }
    // The top 113 bits of q, rounded to nearest, ties to even.
    int drop = q.length() - 113;
    u128 sig = (static_cast<u128>(q.bits(drop + 64)) << 64 | q.bits(drop)) &
               ((static_cast<u128>(1) << 113) - 1);
    if (q.bit(drop - 1) && (q.any_below(drop - 1) || rem != 0 || (sig & 1u))) {
        ++sig;
        if (sig >> 113) {
            sig >>= 1;
            ++drop;
        }
    }
    // value = sig * 2^(drop - k), sig with its top bit at 112.
    const int biased = drop - k + 112 + 16383;
    const u128 bits = static_cast<u128>(biased) << 112 | (sig & ((static_cast<u128>(1) << 112) - 1));
    return std::bit_cast<quad>(bits);
}

}  // namespace

quad quad_from_fixed(std::uint64_t n, int d) {
    switch (d < 0 ? 0 : d > 9 ? 9 : d) {
    case 0: return from_fixed<pow10_int[0]>(n);
    case 1: return from_fixed<pow10_int[1]>(n);
    case 2: return from_fixed<pow10_int[2]>(n);
    case 3: return from_fixed<pow10_int[3]>(n);
    case 4: return from_fixed<pow10_int[4]>(n);
    case 5: return from_fixed<pow10_int[5]>(n);
    case 6: return from_fixed<pow10_int[6]>(n);
    case 7: return from_fixed<pow10_int[7]>(n);
    case 8: return from_fixed<pow10_int[8]>(n);
    default: return from_fixed<pow10_int[9]>(n);
    }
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
