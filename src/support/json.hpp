#pragma once
// Pieces of JSON text: strings and numbers as a strict reader takes them. Documents are built
// from these by their writers, as plain text.
#include <string>
#include <string_view>

namespace vistra::json {

// A JSON string in double quotes. Quotes, backslashes and control characters are escaped; bytes
// that are not UTF-8 (a file name in another encoding) become U+FFFD, so the text stays valid.
std::string string(std::string_view text);

// The shortest decimal text that reads back to the same value ("254", "0.001", "1e-07");
// "null" for NaN and the infinities, which JSON has no form for.
std::string number(double v);
// The same for a single-precision value: the shortest text that reads back to the same float.
std::string number(float v);
std::string number(long long v);
inline std::string number(int v) { return number(static_cast<long long>(v)); }

inline std::string boolean(bool v) { return v ? "true" : "false"; }

}  // namespace vistra::json
