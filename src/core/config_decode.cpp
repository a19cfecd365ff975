// Decoding of the settings file. A small strict JSON reader of our own walks
// the text once: the members of the top-level object that name a field are
// decoded into it, everything else is checked for well-formedness and
// skipped. A general JSON library would not do here: the file must be read
// even when a string holds bytes that are not UTF-8 or a lone surrogate
// escape, and a number too large for a double is still well-formed JSON that
// only fails the one field it belongs to.

#include <fmt/format.h>

#include <charconv>
#include <optional>
#include <string>
#include <string_view>

#include "core/config.h"
#include "core/config_fields.h"
#include "platform/ascii.h"
#include "platform/utf8.h"

namespace parlix {
namespace {

// The kinds of value a setting holds, in the order of ConfigField::member's
// alternatives.
enum class Kind { Text, Switch, Integer };

Kind kindOf(const ConfigField& field) { return static_cast<Kind>(field.member.index()); }

std::string_view kindName(Kind kind) {
  switch (kind) {
    case Kind::Text:
      return "a string";
    case Kind::Switch:
      return "a boolean";
    case Kind::Integer:
      return "a 64-bit integer";
  }
  return "";
}

// The key in lower case when it can equal an ASCII key under simple case
// folding: ASCII letters fold to lower case, and the only two other
// characters that fold onto ASCII letters are KELVIN SIGN (k) and LATIN
// SMALL LETTER LONG S (s). Any other non-ASCII character matches no field.
std::optional<std::string> foldKey(std::string_view key) {
  std::string out;
  for (size_t i = 0; i < key.size();) {
    const utf8::Rune r = utf8::decode(key, i);
    if (r.value < 0x80) {
      out += ascii::toLower(static_cast<char>(r.value));
    } else if (r.value == 0x212A) {
      out += 'k';
    } else if (r.value == 0x17F) {
      out += 's';
    } else {
      return std::nullopt;
    }
    i += r.length;
  }
  return out;
}

const ConfigField* findField(std::string_view key) {
  for (const ConfigField& f : configFields()) {
    if (f.key == key) return &f;
  }
  const std::optional<std::string> folded = foldKey(key);
  if (!folded) return nullptr;
  for (const ConfigField& f : configFields()) {
    if (ascii::equalsIgnoreCase(f.key, *folded)) return &f;
  }
  return nullptr;
}

void appendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

constexpr char32_t kReplacement = 0xFFFD;

// One pass over the text. Every parse function returns false after recording
// a syntax error; a member of the wrong kind only records the first such
// error and goes on.
class Reader {
 public:
  explicit Reader(std::string_view in) : in_(in) {}

  // Decodes the whole text into config; false on a syntax error.
  bool decode(Config& config) {
    skipSpace();
    if (atEnd()) return unexpected("");
    const char c = in_[pos_];
    if (c == '{') {
      if (!decodeObject(config)) return false;
    } else if (c == 'n') {
      if (!literal("null")) return false;
    } else {
      const std::string_view what = valueName(c);
      if (!skipValue()) return false;
      kindError(fmt::format("cannot use {} as the settings record: want an object", what));
    }
    return finish();
  }

  [[nodiscard]] const Status& syntaxError() const { return syntax_; }
  [[nodiscard]] const Status& kindErrorStatus() const { return kind_; }

 private:
  [[nodiscard]] bool atEnd() const { return pos_ >= in_.size(); }

  void skipSpace() {
    while (!atEnd() && (in_[pos_] == ' ' || in_[pos_] == '\t' || in_[pos_] == '\n' || in_[pos_] == '\r')) ++pos_;
  }

  bool finish() {
    skipSpace();
    if (!atEnd()) return unexpected(" after top-level value");
    return true;
  }

  // Records the syntax error for the byte at pos_ (or the end of input).
  bool unexpected(std::string_view context) {
    if (atEnd()) {
      syntax_ = Error("unexpected end of JSON input");
      return false;
    }
    const auto c = static_cast<unsigned char>(in_[pos_]);
    const std::string what =
        (c >= 0x20 && c < 0x7F) ? fmt::format("character '{}'", static_cast<char>(c)) : fmt::format("byte 0x{:02x}", c);
    syntax_ = Error(fmt::format("invalid {}{} at offset {}", what, context, pos_));
    return false;
  }

  void kindError(std::string message) {
    if (kind_.ok()) kind_ = Error(std::move(message));
  }

  static std::string_view valueName(char c) {
    switch (c) {
      case '"':
        return "a string";
      case 't':
      case 'f':
        return "a boolean";
      case '[':
        return "an array";
      case '{':
        return "an object";
      case 'n':
        return "null";
      default:
        return "a number";
    }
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

  bool escape(std::string* out) {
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
          if (lowSurrogateFollows(low)) {
            pos_ += 6;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          } else {
            cp = kReplacement;
          }
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
          cp = kReplacement;
        }
        if (out != nullptr) appendUtf8(*out, cp);
        return true;
      }
      default:
        return unexpected(" in string escape code");
    }
    if (out != nullptr) *out += plain;
    ++pos_;
    return true;
  }

  // Reads a string starting at the quote at pos_; out may be null to skip it.
  bool string(std::string* out) {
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
        if (out != nullptr) *out += static_cast<char>(c);
        ++pos_;
      } else {
        const utf8::Rune r = utf8::decode(in_, pos_);
        if (out != nullptr) {
          if (r.value == utf8::kInvalid) {
            appendUtf8(*out, kReplacement);
          } else {
            out->append(in_.substr(pos_, r.length));
          }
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

  // Reads a number; token receives its text, integral whether it has neither
  // a fraction nor an exponent.
  bool number(std::string_view& token, bool& integral) {
    const size_t start = pos_;
    if (in_[pos_] == '-') ++pos_;
    if (atEnd()) return unexpected("");
    if (in_[pos_] == '0') {
      ++pos_;
    } else if (!digits()) {
      return false;
    }
    integral = true;
    if (!atEnd() && in_[pos_] == '.') {
      ++pos_;
      if (!digits()) return false;
      integral = false;
    }
    if (!atEnd() && (in_[pos_] == 'e' || in_[pos_] == 'E')) {
      ++pos_;
      if (!atEnd() && (in_[pos_] == '+' || in_[pos_] == '-')) ++pos_;
      if (!digits()) return false;
      integral = false;
    }
    token = in_.substr(start, pos_ - start);
    return true;
  }

  bool scalar() {
    const char c = in_[pos_];
    if (c == '"') return string(nullptr);
    if (c == 't') return literal("true");
    if (c == 'f') return literal("false");
    if (c == 'n') return literal("null");
    if (c == '-' || (c >= '0' && c <= '9')) {
      std::string_view token;
      bool integral = false;
      return number(token, integral);
    }
    return unexpected(" looking for beginning of value");
  }

  // After "{" or ",": a key, a colon, and the space before the value.
  bool keyAndColon(std::string* key) {
    skipSpace();
    if (atEnd() || in_[pos_] != '"') return unexpected(" looking for beginning of object key string");
    if (!string(key)) return false;
    skipSpace();
    if (atEnd() || in_[pos_] != ':') return unexpected(" after object key");
    ++pos_;
    return true;
  }

  // Checks and passes over one value of any depth, without recursion.
  bool skipValue() {
    std::string open;  // '{' or '[' for every container entered and not yet closed
    for (;;) {
      skipSpace();
      if (atEnd()) return unexpected("");
      const char c = in_[pos_];
      if (c == '{' || c == '[') {
        ++pos_;
        skipSpace();
        if (!atEnd() && in_[pos_] == (c == '{' ? '}' : ']')) {
          ++pos_;
        } else {
          open.push_back(c);
          if (c == '{' && !keyAndColon(nullptr)) return false;
          continue;
        }
      } else if (!scalar()) {
        return false;
      }
      // A value is complete: close containers or go on to the next element.
      for (;;) {
        if (open.empty()) return true;
        skipSpace();
        const bool object = open.back() == '{';
        if (!atEnd() && in_[pos_] == ',') {
          ++pos_;
          if (object && !keyAndColon(nullptr)) return false;
          break;
        }
        if (!atEnd() && in_[pos_] == (object ? '}' : ']')) {
          ++pos_;
          open.pop_back();
          continue;
        }
        return unexpected(object ? " after object key:value pair" : " after array element");
      }
    }
  }

  bool decodeField(const ConfigField& field, Config& config) {
    skipSpace();
    if (atEnd()) return unexpected("");
    const char c = in_[pos_];
    const auto wrongKind = [&](std::string_view what) {
      kindError(fmt::format("cannot use {} as \"{}\": want {}", what, field.key, kindName(kindOf(field))));
    };
    if (c == 'n') return literal("null");
    if (c == '"') {
      std::string text;
      if (!string(&text)) return false;
      if (kindOf(field) == Kind::Text) {
        config.*std::get<std::string Config::*>(field.member) = std::move(text);
      } else {
        wrongKind("a string");
      }
      return true;
    }
    if (c == 't' || c == 'f') {
      const bool value = c == 't';
      if (!literal(value ? "true" : "false")) return false;
      if (kindOf(field) == Kind::Switch) {
        config.*std::get<bool Config::*>(field.member) = value;
      } else {
        wrongKind("a boolean");
      }
      return true;
    }
    if (c == '-' || (c >= '0' && c <= '9')) {
      std::string_view token;
      bool integral = false;
      if (!number(token, integral)) return false;
      int64_t value = 0;
      const auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), value);
      if (kindOf(field) == Kind::Integer && integral && ec == std::errc() && end == token.data() + token.size()) {
        config.*std::get<int64_t Config::*>(field.member) = value;
      } else {
        wrongKind(fmt::format("the number {}", token));
      }
      return true;
    }
    if (c == '{' || c == '[') {
      if (!skipValue()) return false;
      wrongKind(c == '{' ? "an object" : "an array");
      return true;
    }
    return unexpected(" looking for beginning of value");
  }

  bool decodeObject(Config& config) {
    ++pos_;  // the opening brace
    skipSpace();
    if (!atEnd() && in_[pos_] == '}') {
      ++pos_;
      return true;
    }
    for (;;) {
      std::string key;
      if (!keyAndColon(&key)) return false;
      const ConfigField* field = findField(key);
      if (field != nullptr ? !decodeField(*field, config) : !skipValue()) return false;
      skipSpace();
      if (!atEnd() && in_[pos_] == ',') {
        ++pos_;
        continue;
      }
      if (!atEnd() && in_[pos_] == '}') {
        ++pos_;
        return true;
      }
      return unexpected(" after object key:value pair");
    }
  }

  std::string_view in_;
  size_t pos_ = 0;
  Status syntax_;
  Status kind_;
};

}  // namespace

Status decodeConfig(std::string_view content, Config& config) {
  // Decode into a copy, so that text which turns out not to be well-formed
  // changes nothing.
  Config scratch = config;
  Reader reader(content);
  if (!reader.decode(scratch)) return reader.syntaxError();
  config = std::move(scratch);
  return reader.kindErrorStatus();
}

}  // namespace parlix
