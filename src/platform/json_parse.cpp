#include "platform/json_parse.h"

#include <fmt/format.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/ascii.h"
#include "platform/utf8.h"

namespace parlix::json {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// One pass over the text. Every step returns false after recording the
// syntax error at the position it stopped at.
class Parser {
 public:
  Parser(std::string_view in, BadText badText) : in_(in), badText_(badText) {}

  Result<Value> parseText() {
    Value v;
    if (!value(v)) return error_;
    skipSpace();
    if (!atEnd()) {
      unexpected(" after top-level value");
      return error_;
    }
    return v;
  }

 private:
  // A container being read: its elements or members so far, and the key of
  // the member whose value comes next.
  struct Open {
    bool object = false;
    Array elements;
    Members members;
    std::string key;
  };

  [[nodiscard]] bool atEnd() const { return pos_ >= in_.size(); }

  void skipSpace() {
    while (!atEnd() && (in_[pos_] == ' ' || in_[pos_] == '\t' || in_[pos_] == '\n' || in_[pos_] == '\r')) ++pos_;
  }

  // Records the syntax error for the byte at pos_ (or the end of input).
  bool unexpected(std::string_view context) {
    if (atEnd()) {
      error_ = Error("unexpected end of JSON input");
      return false;
    }
    const auto c = static_cast<unsigned char>(in_[pos_]);
    const std::string what =
        (c >= 0x20 && c < 0x7F) ? fmt::format("character '{}'", static_cast<char>(c)) : fmt::format("byte 0x{:02x}", c);
    error_ = Error(fmt::format("invalid {}{} at offset {}", what, context, pos_));
    return false;
  }

  bool literal(std::string_view word) {
    for (const char w : word) {
      if (atEnd() || in_[pos_] != w) return unexpected(" in literal");
      ++pos_;
    }
    return true;
  }

  // Reads four hex digits at pos_ into cp.
  bool hex4(char32_t& cp) {
    cp = 0;
    for (int i = 0; i < 4; ++i) {
      if (atEnd()) return unexpected("");
      const int digit = ascii::hexDigitValue(in_[pos_]);
      if (digit < 0) return unexpected(" in \\u hexadecimal character escape");
      cp = (cp << 4) | static_cast<char32_t>(digit);
      ++pos_;
    }
    return true;
  }

  // True when a "\uDC00".."\uDFFF" escape starts at pos_.
  [[nodiscard]] bool lowSurrogateFollows(char32_t& low) const {
    if (pos_ + 6 > in_.size() || in_[pos_] != '\\' || in_[pos_ + 1] != 'u') return false;
    low = 0;
    for (size_t i = pos_ + 2; i < pos_ + 6; ++i) {
      const int digit = ascii::hexDigitValue(in_[i]);
      if (digit < 0) return false;
      low = (low << 4) | static_cast<char32_t>(digit);
    }
    return low >= 0xDC00 && low <= 0xDFFF;
  }

  // Text that is not Unicode, at offset at: replaced or refused.
  bool badText(std::string& out, size_t at, std::string_view what) {
    if (badText_ == BadText::Replace) {
      utf8::append(out, kReplacement);
      return true;
    }
    error_ = Error(fmt::format("invalid {} in string literal at offset {}", what, at));
    return false;
  }

  bool escape(std::string& out) {
    const size_t start = pos_;
    ++pos_;  // the backslash
    if (atEnd()) return unexpected("");
    const char e = in_[pos_];
    char plain = 0;
    switch (e) {
      case '"':
      case '\\':
      case '/':
        plain = e;
        break;
      case 'b':
        plain = '\b';
        break;
      case 'f':
        plain = '\f';
        break;
      case 'n':
        plain = '\n';
        break;
      case 'r':
        plain = '\r';
        break;
      case 't':
        plain = '\t';
        break;
      case 'u': {
        ++pos_;
        char32_t cp = 0;
        if (!hex4(cp)) return false;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          char32_t low = 0;
          if (!lowSurrogateFollows(low)) return badText(out, start, "lone surrogate escape");
          pos_ += 6;
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
          return badText(out, start, "lone surrogate escape");
        }
        utf8::append(out, cp);
        return true;
      }
      default:
        return unexpected(" in string escape code");
    }
    out += plain;
    ++pos_;
    return true;
  }

  // Reads the string starting at the quote at pos_.
  bool string(std::string& out) {
    ++pos_;  // the opening quote
    for (;;) {
      if (atEnd()) return unexpected("");
      const auto c = static_cast<unsigned char>(in_[pos_]);
      if (c == '"') {
        ++pos_;
        return true;
      }
      if (c == '\\') {
        if (!escape(out)) return false;
      } else if (c < 0x20) {
        return unexpected(" in string literal");
      } else if (c < 0x80) {
        out += static_cast<char>(c);
        ++pos_;
      } else {
        const utf8::Rune r = utf8::decode(in_, pos_);
        if (r.value == utf8::kInvalid) {
          if (!badText(out, pos_, fmt::format("byte 0x{:02x}", c))) return false;
        } else {
          out.append(in_.substr(pos_, r.length));
        }
        pos_ += r.length;
      }
    }
  }

  bool digits() {
    if (atEnd() || in_[pos_] < '0' || in_[pos_] > '9') return unexpected(" in numeric literal");
    while (!atEnd() && in_[pos_] >= '0' && in_[pos_] <= '9') ++pos_;
    return true;
  }

  // Reads a number; token receives its text.
  bool number(std::string_view& token) {
    const size_t start = pos_;
    if (in_[pos_] == '-') ++pos_;
    if (atEnd()) return unexpected("");
    if (in_[pos_] == '0') {
      ++pos_;
    } else if (!digits()) {
      return false;
    }
    if (!atEnd() && in_[pos_] == '.') {
      ++pos_;
      if (!digits()) return false;
    }
    if (!atEnd() && (in_[pos_] == 'e' || in_[pos_] == 'E')) {
      ++pos_;
      if (!atEnd() && (in_[pos_] == '+' || in_[pos_] == '-')) ++pos_;
      if (!digits()) return false;
    }
    token = in_.substr(start, pos_ - start);
    return true;
  }

  bool scalar(Value& out) {
    const char c = in_[pos_];
    if (c == '"') {
      std::string s;
      if (!string(s)) return false;
      out = std::move(s);
      return true;
    }
    if (c == 't' || c == 'f') {
      const bool b = c == 't';
      if (!literal(b ? "true" : "false")) return false;
      out = b;
      return true;
    }
    if (c == 'n') {
      if (!literal("null")) return false;
      out = nullptr;
      return true;
    }
    if (c == '-' || (c >= '0' && c <= '9')) {
      std::string_view token;
      if (!number(token)) return false;
      out = Number{std::string(token)};
      return true;
    }
    return unexpected(" looking for beginning of value");
  }

  // After "{" or ",": a key, a colon, and the space before the value.
  bool keyAndColon(std::string& key) {
    skipSpace();
    if (atEnd() || in_[pos_] != '"') return unexpected(" looking for beginning of object key string");
    key.clear();
    if (!string(key)) return false;
    skipSpace();
    if (atEnd() || in_[pos_] != ':') return unexpected(" after object key");
    ++pos_;
    return true;
  }

  // Reads one value of any depth into out. The containers entered and not
  // yet closed are kept on a stack of their own, not on the call stack.
  bool value(Value& out) {
    std::vector<Open> open;
    for (;;) {
      skipSpace();
      if (atEnd()) return unexpected("");
      Value done;
      const char c = in_[pos_];
      if (c == '{' || c == '[') {
        const bool object = c == '{';
        ++pos_;
        skipSpace();
        if (!atEnd() && in_[pos_] == (object ? '}' : ']')) {
          ++pos_;
          done = object ? Value(Members{}) : Value(Array{});
        } else {
          open.push_back(Open{object, {}, {}, {}});
          if (object && !keyAndColon(open.back().key)) return false;
          continue;
        }
      } else if (!scalar(done)) {
        return false;
      }
      // A value is complete: it joins its container, which may close in
      // turn, or the next element follows.
      for (;;) {
        if (open.empty()) {
          out = std::move(done);
          return true;
        }
        Open& top = open.back();
        if (top.object) {
          top.members.emplace_back(std::move(top.key), std::move(done));
        } else {
          top.elements.push_back(std::move(done));
        }
        skipSpace();
        if (!atEnd() && in_[pos_] == ',') {
          ++pos_;
          if (top.object && !keyAndColon(top.key)) return false;
          break;
        }
        if (!atEnd() && in_[pos_] == (top.object ? '}' : ']')) {
          ++pos_;
          done = top.object ? Value(std::move(top.members)) : Value(std::move(top.elements));
          open.pop_back();
          continue;
        }
        return unexpected(top.object ? " after object key:value pair" : " after array element");
      }
    }
  }

  std::string_view in_;
  BadText badText_;
  size_t pos_ = 0;
  Error error_{"no error"};
};

}  // namespace

Result<Value> parse(std::string_view text, BadText badText) { return Parser(text, badText).parseText(); }

}  // namespace parlix::json
