#pragma once
// The JSON reader: RFC 8259 text to a json::Value, in one pass and without
// recursion, so that nesting of any depth is read (and freed) without
// running out of stack. Numbers keep their text (json::Number); object
// members keep their order, duplicates included. No byte order mark, no
// comments, nothing after the value but blanks.
//
// A syntax error's text names the fault and where it is: "unexpected end of
// JSON input", or "invalid character 'x' <context> at offset N" ("invalid
// byte 0xNN ..." for a byte that is not printable ASCII), the context one of
// "looking for beginning of value", "looking for beginning of object key
// string", "after object key", "after object key:value pair", "after array
// element", "after top-level value", "in literal", "in string literal", "in
// string escape code", "in \u hexadecimal character escape", "in numeric
// literal".

#include <string_view>

#include "platform/error.h"
#include "platform/json.h"

namespace parlix::json {

// What becomes of string content that is not Unicode text: a byte that is not
// part of valid UTF-8, or a \u escape of one half of a surrogate pair alone.
enum class BadText {
  Refuse,   // a syntax error
  Replace,  // each becomes U+FFFD
};

Result<Value> parse(std::string_view text, BadText badText = BadText::Refuse);

}  // namespace parlix::json
