#include "platform/json.h"

#include "platform/utf8.h"

namespace parlix::json {
namespace {

constexpr char kHex[] = "0123456789abcdef";

void appendUnicodeEscape(std::string& out, char32_t cp) {
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(cp >> shift) & 0xF];
}

void newline(std::string& out, Layout layout, int depth) {
  if (layout != Layout::Indented) return;
  out += '\n';
  out.append(static_cast<size_t>(depth) * 2, ' ');
}

void encodeValue(std::string& out, const Value& value, Layout layout, int depth) {
  const auto& v = value.variant();
  if (std::holds_alternative<std::nullptr_t>(v)) {
    out += "null";
  } else if (const bool* b = std::get_if<bool>(&v)) {
    out += *b ? "true" : "false";
  } else if (const int64_t* i = std::get_if<int64_t>(&v)) {
    out += std::to_string(*i);
  } else if (const std::string* s = std::get_if<std::string>(&v)) {
    appendString(out, *s);
  } else if (const Array* a = std::get_if<Array>(&v)) {
    out += '[';
    for (size_t k = 0; k < a->size(); ++k) {
      if (k > 0) out += ',';
      newline(out, layout, depth + 1);
      encodeValue(out, (*a)[k], layout, depth + 1);
    }
    if (!a->empty()) newline(out, layout, depth);
    out += ']';
  } else if (const Members* m = std::get_if<Members>(&v)) {
    out += '{';
    for (size_t k = 0; k < m->size(); ++k) {
      if (k > 0) out += ',';
      newline(out, layout, depth + 1);
      appendString(out, (*m)[k].first);
      out += layout == Layout::Indented ? ": " : ":";
      encodeValue(out, (*m)[k].second, layout, depth + 1);
    }
    if (!m->empty()) newline(out, layout, depth);
    out += '}';
  }
}

}  // namespace

void appendString(std::string& out, std::string_view s) {
  out += '"';
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '<':
        case '>':
        case '&':
          appendUnicodeEscape(out, c);
          break;
        default:
          if (c < 0x20) {
            appendUnicodeEscape(out, c);
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    const utf8::Rune r = utf8::decode(s, i);
    if (r.value == utf8::kInvalid) {
      out += "\\ufffd";
    } else if (r.value == 0x2028 || r.value == 0x2029) {
      appendUnicodeEscape(out, r.value);
    } else {
      out.append(s.substr(i, r.length));
    }
    i += r.length;
  }
  out += '"';
}

std::string encode(const Value& value, Layout layout) {
  std::string out;
  encodeValue(out, value, layout, 0);
  return out;
}

}  // namespace parlix::json
