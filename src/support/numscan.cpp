#include "support/numscan.hpp"

#include <cmath>

#include "support/chars.hpp"

namespace vistra {

double readaa(std::string_view text, int start, int& first, int& last) {
    const int n = static_cast<int>(text.size() > 0x7fffffff ? 0x7fffffff : text.size());
    auto col = [&](int i) { return text[static_cast<std::size_t>(i - 1)]; };   // columns from 1
    if (start < 1) start = 1;

    // The beginning: a digit, a point, or a minus sign before a digit or a point. The last
    // column never begins a number, because the column after it would be looked at.
    first = 0;
    last = 0;
    int i = start;
    for (; i <= n - 1; ++i) {
        char c = col(i);
        if (is_digit(c) || c == '.') break;
        if (c == '-' && (is_digit(col(i + 1)) || col(i + 1) == '.')) break;
    }
    if (i > n - 1) return 0.0;
    first = i;

    // Mantissa: at most ten integer digits and ten fraction digits are taken.
    double a = 0.0, b = 0.0, f = 1.0, sign = 1.0;
    int ndig = 0;
    for (int j = first; j <= n; ++j) {
        char c = col(j);
        if (is_digit(c)) {
            if (++ndig > 10) break;
            a = a * 10.0 + static_cast<double>(c - 48);
        } else if (c == '-' && j == first) {
            sign = -1.0;
        } else if (c == '.') {
            if (j < n) {
                int nfrac = 0;
                for (int k = j + 1; k <= n; ++k) {
                    char d = col(k);
                    if (!is_digit(d) || ++nfrac > 10) break;
                    b = b * 10.0 + static_cast<double>(d - 48);
                    f = f / 10.0;
                }
            }
            break;
        } else {
            break;
        }
    }
    double value = (b * f + a) * sign;

    // The end: the next blank from the beginning of the number on; an upper-case D or E on the
    // way starts an exponent. Whatever else stands before the blank is passed over.
    int p = first;
    for (; p <= n; ++p) {
        char c = col(p);
        if (c == ' ') {
            last = p;
            return value;
        }
        if (c == 'D' || c == 'E') break;
    }
    if (p > n) {
        last = n;
        return value;
    }

    // Exponent: its digits up to the next blank; a minus sign anywhere makes it negative.
    if (p >= n) {
        last = p;
        return value;
    }
    double e = 0.0, esign = 1.0;
    last = n;
    for (int q = p + 1; q <= n; ++q) {
        char c = col(q);
        if (c == ' ') {
            last = q;
            break;
        }
        if (is_digit(c))
            e = e * 10.0 + static_cast<double>(c - 48);
        else if (c == '-')
            esign = -1.0;
    }
    return value * std::pow(10.0, e * esign);
}

void readl(std::string_view line, std::vector<double>& values, int& count) {
    int start = 1;
    std::size_t i = 0;
    for (;;) {
        if (values.size() <= i) values.resize(i + 1, 0.0);
        int first = 0, last = 0;
        values[i] = readaa(line, start, first, last);
        ++i;
        if (first <= 0 || last <= 0) break;
        start = last;
    }
    count = static_cast<int>(i - 1);
}

}  // namespace vistra
