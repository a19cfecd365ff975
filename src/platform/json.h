#pragma once
// The JSON encoder of every output the program writes: the compact form of
// HTTP answers and page-bridge results, and the indented form of the settings
// file. One string escaping serves both: quote and backslash escaped; \n \r \t
// \b \f; other control characters as \u00xx (lower-case hex); < > & as \u003c
// \u003e \u0026; U+2028 and U+2029 as \u2028 and \u2029; each byte that is not
// part of valid UTF-8 as \ufffd; every other character as its UTF-8 bytes.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace parlix::json {

class Value;
using Array = std::vector<Value>;
// Object members, written in the order held here.
using Members = std::vector<std::pair<std::string, Value>>;

class Value {
 public:
  Value() : v_(nullptr) {}
  Value(std::nullptr_t) : v_(nullptr) {}             // NOLINT
  Value(bool b) : v_(b) {}                           // NOLINT
  Value(int v) : v_(static_cast<int64_t>(v)) {}      // NOLINT
  Value(int64_t v) : v_(v) {}                        // NOLINT
  Value(std::string s) : v_(std::move(s)) {}         // NOLINT
  Value(std::string_view s) : v_(std::string(s)) {}  // NOLINT
  Value(const char* s) : v_(std::string(s)) {}       // NOLINT
  Value(Array a) : v_(std::move(a)) {}               // NOLINT
  Value(Members m) : v_(std::move(m)) {}             // NOLINT
  // A map's members are written in ascending byte order of their keys.
  Value(const std::map<std::string, Value>& m) : v_(Members(m.begin(), m.end())) {}  // NOLINT

  using Variant = std::variant<std::nullptr_t, bool, int64_t, std::string, Array, Members>;
  [[nodiscard]] const Variant& variant() const { return v_; }

 private:
  Variant v_;
};

enum class Layout {
  Compact,   // no blanks or line breaks
  Indented,  // two-space indentation, one member or element per line
};

// Encodes a value; no line end is appended.
std::string encode(const Value& value, Layout layout = Layout::Compact);

// Appends s as a quoted, escaped JSON string.
void appendString(std::string& out, std::string_view s);

}  // namespace parlix::json
