#pragma once
// UTF-8 checks for texts that go into files declared as UTF-8 (result.json, result.mzML), such as
// a file name in another encoding.
#include <cstddef>
#include <string_view>

namespace vistra {

// Length of the UTF-8 sequence that starts at s[i] (1 for ASCII), or 0 when it is not a valid
// one: a stray continuation byte, a cut sequence, an overlong form, a surrogate or a code point
// above U+10FFFF.
std::size_t utf8_length(std::string_view s, std::size_t i);

}  // namespace vistra
