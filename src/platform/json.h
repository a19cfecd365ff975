#pragma once
// The program's one JSON module: the value type, the encoder of every output
// the program writes, and the reader of every JSON text it reads
// (json_parse.h).
//
// The encoder writes the compact form of HTTP answers and page-bridge
// results, and the indented form of the settings file and the staging
// descriptions. One string escaping serves both: quote and backslash
// escaped; \n \r \t \b \f; other control characters as \u00xx (lower-case
// hex); < > & as \u003c \u003e \u0026; U+2028 and U+2029 as \u2028 and
// \u2029; each byte that is not part of valid UTF-8 as \ufffd; every other
// character as its UTF-8 bytes.

#include <cstdint>
#include <map>
#include <optional>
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

// A number as a parsed text wrote it, kept as that text so that nothing of
// it is lost; encoded as the same text.
struct Number {
  std::string text;
  bool operator==(const Number&) const = default;
};

class Value {
 public:
  Value() : v_(nullptr) {}
  Value(std::nullptr_t) : v_(nullptr) {}             // NOLINT
  Value(bool b) : v_(b) {}                           // NOLINT
  Value(int v) : v_(static_cast<int64_t>(v)) {}      // NOLINT
  Value(int64_t v) : v_(v) {}                        // NOLINT
  Value(Number n) : v_(std::move(n)) {}              // NOLINT
  Value(std::string s) : v_(std::move(s)) {}         // NOLINT
  Value(std::string_view s) : v_(std::string(s)) {}  // NOLINT
  Value(const char* s) : v_(std::string(s)) {}       // NOLINT
  Value(Array a) : v_(std::move(a)) {}               // NOLINT
  Value(Members m) : v_(std::move(m)) {}             // NOLINT
  // A map's members are written in ascending byte order of their keys.
  Value(const std::map<std::string, Value>& m) : v_(Members(m.begin(), m.end())) {}  // NOLINT

  Value(const Value&) = default;
  Value(Value&&) noexcept = default;
  Value& operator=(const Value&) = default;
  Value& operator=(Value&&) noexcept = default;
  // Takes nested arrays and objects apart one level at a time, so that a
  // parsed text nested however deep is freed without deep recursion.
  ~Value();

  using Variant = std::variant<std::nullptr_t, bool, int64_t, Number, std::string, Array, Members>;
  [[nodiscard]] const Variant& variant() const { return v_; }

  [[nodiscard]] bool isNull() const { return std::holds_alternative<std::nullptr_t>(v_); }
  // The value when it is of that kind, else nullptr.
  [[nodiscard]] const bool* asBool() const { return std::get_if<bool>(&v_); }
  [[nodiscard]] const std::string* asString() const { return std::get_if<std::string>(&v_); }
  [[nodiscard]] const Array* asArray() const { return std::get_if<Array>(&v_); }
  [[nodiscard]] const Members* asObject() const { return std::get_if<Members>(&v_); }
  [[nodiscard]] bool isNumber() const {
    return std::holds_alternative<int64_t>(v_) || std::holds_alternative<Number>(v_);
  }
  // A whole number (written without fraction or exponent) within the type's
  // range; nothing for anything else.
  [[nodiscard]] std::optional<int64_t> asInt64() const;
  [[nodiscard]] std::optional<uint64_t> asUint64() const;
  // The last member named key of an object; nullptr when there is none or
  // this is no object.
  [[nodiscard]] const Value* find(std::string_view key) const;
  [[nodiscard]] Value* find(std::string_view key);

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
