/*
 * Builds JSON tokens as text; string() walks its input once, a byte at a time for ASCII and a
 * whole sequence at a time for valid UTF-8.
 */
#include "support/json.hpp"

#include <cmath>

#include "support/fields.hpp"
#include "support/utf8.hpp"

namespace vistra::json {

std::string string(std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    for (std::size_t i = 0; i < text.size();) {
        // Unsigned, so that bytes from 0x80 up do not turn negative and pass for control
        // characters.
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7f) {
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 0xF];
        } else if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (const std::size_t n = utf8_length(text, i)) {
            out.append(text.substr(i, n));
            i += n;
            continue;
        } else {
            // Replaces one byte only; the next is tried afresh as the start of a sequence.
            out += "\xEF\xBF\xBD";   // U+FFFD
        }
        ++i;
    }
    out += '"';
    return out;
}

std::string number(double v) { return std::isfinite(v) ? fields::compact(v) : "null"; }
std::string number(float v) { return std::isfinite(v) ? fields::compact(v) : "null"; }
std::string number(long long v) { return fields::compact(v); }

}  // namespace vistra::json
