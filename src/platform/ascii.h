#pragma once
// ASCII letter case and hexadecimal digits, for the protocol and file-format texts the program
// reads: header names and values, tag names, file extensions, settings keys.
// Only A-Z and a-z are affected; every other byte (UTF-8 included) stays as
// it is, whatever the process locale says.

#include <algorithm>
#include <string>
#include <string_view>

namespace parlix::ascii {

constexpr char toLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

inline std::string toLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = toLower(c);
  return out;
}

// True when a and b are equal but for the case of ASCII letters.
constexpr bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) { return toLower(x) == toLower(y); });
}

// The value of a hexadecimal digit of either case, or -1 for any other byte.
constexpr int hexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = toLower(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// True when text starts with prefix but for the case of ASCII letters.
constexpr bool startsWithIgnoreCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && equalsIgnoreCase(text.substr(0, prefix.size()), prefix);
}

}  // namespace parlix::ascii
