// Decoding of the settings file: the settings' rules over the one JSON
// reader (platform/json_parse.h). They keep reading the settings files that
// earlier versions wrote, and keep the texts of the errors that the log
// shows (see "The settings file" in docs/architecture.md):
//   - a string's bytes that are not UTF-8 and its lone surrogate escapes
//     become U+FFFD instead of failing the file;
//   - keys match their field exactly, else under simple case folding, under
//     which KELVIN SIGN is "k" and LATIN SMALL LETTER LONG S is "s";
//   - a member of the wrong kind (a number too large for a double included)
//     leaves its field alone and the rest of the file is read; the error
//     "cannot use <what> as "<key>": want <kind>" names the first such member;
//   - null, at the top or as a member, changes nothing.

#include <fmt/format.h>

#include <optional>
#include <string>
#include <string_view>

#include "core/config.h"
#include "core/config_fields.h"
#include "platform/ascii.h"
#include "platform/json_parse.h"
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

// How a kind error names a value: a number in general ("a number") or with
// its text ("the number 1.5").
std::string describe(const json::Value& value, bool numberText) {
  const auto& v = value.variant();
  if (std::holds_alternative<std::string>(v)) return "a string";
  if (std::holds_alternative<bool>(v)) return "a boolean";
  if (std::holds_alternative<json::Array>(v)) return "an array";
  if (std::holds_alternative<json::Members>(v)) return "an object";
  if (value.isNull()) return "null";
  const auto* n = std::get_if<json::Number>(&v);
  return numberText && n != nullptr ? fmt::format("the number {}", n->text) : "a number";
}

// Sets the field from value when it is of the field's kind; false when not.
bool decodeField(const ConfigField& field, const json::Value& value, Config& config) {
  switch (kindOf(field)) {
    case Kind::Text:
      if (const std::string* s = value.asString()) {
        config.*std::get<std::string Config::*>(field.member) = *s;
        return true;
      }
      return false;
    case Kind::Switch:
      if (const bool* b = value.asBool()) {
        config.*std::get<bool Config::*>(field.member) = *b;
        return true;
      }
      return false;
    case Kind::Integer:
      if (const std::optional<int64_t> i = value.asInt64()) {
        config.*std::get<int64_t Config::*>(field.member) = *i;
        return true;
      }
      return false;
  }
  return false;
}

}  // namespace

Status decodeConfig(std::string_view content, Config& config) {
  // Text that is not well-formed changes nothing.
  Result<json::Value> parsed = json::parse(content, json::BadText::Replace);
  if (!parsed) return parsed.error();
  if (parsed->isNull()) return {};
  const json::Members* members = parsed->asObject();
  if (members == nullptr) {
    return Error(fmt::format("cannot use {} as the settings record: want an object", describe(*parsed, false)));
  }
  Status kindError;
  for (const auto& [key, value] : *members) {
    const ConfigField* field = findField(key);
    if (field == nullptr || value.isNull() || decodeField(*field, value, config)) continue;
    if (kindError.ok()) {
      kindError = Error(
          fmt::format("cannot use {} as \"{}\": want {}", describe(value, true), field->key, kindName(kindOf(*field))));
    }
  }
  return kindError;
}

}  // namespace parlix
