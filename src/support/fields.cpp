/*
 * Turns numbers and texts into column fields and builds console lines from them. std::to_chars
 * writes the digits into a small stack buffer, and snprintf takes over when fixed-point digits
 * outgrow it; padding or asterisks are chosen once the length is known. fixed_field runs through
 * append_fixed_field, so both give the same bytes, while the _full variants may return more than w
 * characters. free_line carries one flag from item to item to decide where a blank goes.
 */
#include "support/fields.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <system_error>

namespace vistra::fields {
namespace {

// Pads only, never cuts. The size is compared as int so that a negative w does not become a huge
// unsigned count.
std::string right_justify(std::string s, int w) {
    if (static_cast<int>(s.size()) < w) s.insert(0, static_cast<std::size_t>(w) - s.size(), ' ');
    return s;
}

std::string stars(int w) { return std::string(static_cast<std::size_t>(w > 0 ? w : 0), '*'); }

// NaN and the infinities in words; the long word when it fits, else the short one.
std::string special_text(double value, int w) {
    if (std::isnan(value)) return "NaN";
    if (value > 0) return w >= 8 ? "Infinity" : "Inf";
    return w >= 9 ? "-Infinity" : "-Inf";
}

// Needs a finite value: both callers send NaN and the infinities to special_text first.
std::string fixed_text(double value, int w, int d) {
    if (d < 0) d = 0;
    // std::to_chars writes the digits that "%.*f" writes (the exact binary value, rounded half
    // to even) several times faster; snprintf only when they do not fit the buffer.
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, d);
    std::string s;
    if (r.ec == std::errc()) {
        s.assign(buf, r.ptr);
    } else {
        // Very large magnitudes or many decimals.
        const int len = std::snprintf(nullptr, 0, "%.*f", d, value);
        if (len < 0) return {};
        // One extra character for the terminating zero that snprintf writes; the resize below
        // drops it.
        s.assign(static_cast<std::size_t>(len) + 1, '\0');
        std::snprintf(s.data(), s.size(), "%.*f", d, value);
        s.resize(static_cast<std::size_t>(len));
    }
    return right_justify(std::move(s), w);
}

template <class T>
std::string shortest(T v) {
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v > 0 ? "Infinity" : "-Infinity";
    // The shortest form of a double takes at most 24 characters, so res.ec needs no check.
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, res.ptr);
}

}  // namespace

std::string int_field(long long value, int w) {
    std::string s = std::to_string(value);
    if (static_cast<int>(s.size()) > w) return stars(w);
    return right_justify(std::move(s), w);
}

std::string int_field_full(long long value, int w) {
    return right_justify(std::to_string(value), w);
}

std::string fixed_field(double value, int w, int d) {
    std::string s;
    append_fixed_field(s, value, w, d);
    return s;
}

void append_fixed_field(std::string& out, double value, int w, int d) {
    // The usual case straight from the digits, without a text of its own.
    if (std::isfinite(value) && d >= 0) {
        char buf[64];
        const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, d);
        if (r.ec == std::errc()) {
            const auto len = static_cast<int>(r.ptr - buf);
            // With w = 6 and d = 2, 3.14159 gives "3.14" after two blanks, but 12345.678 needs 8
            // characters and becomes six asterisks. Past this test w - len cannot be negative.
            if (len > w)
                out.append(static_cast<std::size_t>(w > 0 ? w : 0), '*');
            else
                out.append(static_cast<std::size_t>(w - len), ' ').append(buf, r.ptr);
            return;
        }
    }
    // Reached by special values, a negative d and digits too long for buf.
    std::string s = std::isfinite(value) ? fixed_text(value, w, d) : special_text(value, w);
    out += static_cast<int>(s.size()) > w ? stars(w) : right_justify(std::move(s), w);
}

std::string fixed_field_full(double value, int w, int d) {
    if (!std::isfinite(value)) return right_justify(special_text(value, w), w);
    return fixed_text(value, w, d);
}

std::string text_field(std::string_view text, int w) {
    if (w <= 0) return {};
    std::string s(text.substr(0, static_cast<std::size_t>(w)));
    s.resize(static_cast<std::size_t>(w), ' ');
    return s;
}

void append_text_field(std::string& out, std::string_view text, int w) {
    if (w <= 0) return;
    const std::size_t width = static_cast<std::size_t>(w);
    const std::string_view shown = text.substr(0, width);
    out.append(shown);
    out.append(width - shown.size(), ' ');
}

std::string_view trim_right(std::string_view text) {
    // npos means empty or all blanks. The result is a view into the caller's text, which must
    // outlive it.
    std::size_t n = text.find_last_not_of(' ');
    return n == std::string_view::npos ? std::string_view() : text.substr(0, n + 1);
}

void free_line::start() {
    // push_back, not assignment from a literal: gcc 12 warns falsely (-Wrestrict) on the latter.
    if (line_.empty()) line_.push_back(' ');
}

free_line& free_line::text(std::string_view t) {
    start();
    // Returns before after_num_ is cleared, so a number followed by an empty text still gets its
    // blank before the next word.
    if (t.empty()) return *this;
    if (after_num_ && t.front() != ' ') line_ += ' ';
    line_ += t;
    after_num_ = false;
    return *this;
}

free_line& free_line::number(const std::string& form) {
    start();
    // Comes on top of the blank from start(), so a line that begins with the number 5 reads "  5".
    line_ += ' ';
    line_ += form;
    after_num_ = true;
    return *this;
}

free_line& free_line::num(long long v) { return number(compact(v)); }
free_line& free_line::num(double v) { return number(compact(v)); }
free_line& free_line::num(float v) { return number(compact(v)); }

std::string compact(double v) { return shortest(v); }
std::string compact(float v) { return shortest(v); }
std::string compact(long long v) { return std::to_string(v); }

}  // namespace vistra::fields
