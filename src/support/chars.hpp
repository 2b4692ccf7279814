#pragma once
// Character classes of the number texts the program reads. A locale must never change them.

namespace vistra {

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace vistra
