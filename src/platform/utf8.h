#pragma once
// Strict UTF-8 decoding: overlong forms, surrogates and code points above
// U+10FFFF are invalid, as are truncated sequences.

#include <cstddef>
#include <string>
#include <string_view>

namespace parlix::utf8 {

struct Rune {
  char32_t value;  // the code point, or kInvalid
  size_t length;   // bytes consumed: 1..4; 1 for an invalid byte
};
inline constexpr char32_t kInvalid = 0xFFFFFFFF;

// Decodes the character starting at text[pos]; pos must be < text.size().
Rune decode(std::string_view text, size_t pos);

// True when the whole text is valid UTF-8.
bool isValid(std::string_view text);

// Appends the UTF-8 form of the code point cp (at most U+10FFFF).
void append(std::string& out, char32_t cp);

}  // namespace parlix::utf8
