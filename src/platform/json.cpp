/*
 * Encodes Value trees as JSON text and gives Value its out-of-line members. encode starts
 * encodeValue at depth 0, which recurses through arrays and objects and hands every key and string
 * to appendString; only the indented layout adds line breaks and indentation. The destructor moves
 * nested children onto a list kept on the heap, so a deep tree is freed in a loop rather than
 * through recursion. asInt64 and asUint64 share wholeNumber, which reads either a stored int64_t
 * or the text of a parsed Number.
 */
#include "platform/json.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/utf8.h"

namespace parlix::json {
namespace {

constexpr char kHex[] = "0123456789abcdef";

void appendUnicodeEscape(std::string& out, char32_t cp) {
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(cp >> shift) & 0xF];
}

// Does nothing in the compact layout; otherwise writes a line break and then two spaces per depth,
// so depth 2 indents by four.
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
  } else if (const Number* n = std::get_if<Number>(&v)) {
    out += n->text;
  } else if (const std::string* s = std::get_if<std::string>(&v)) {
    appendString(out, *s);
  } else if (const Array* a = std::get_if<Array>(&v)) {
    out += '[';
    for (size_t k = 0; k < a->size(); ++k) {
      if (k > 0) out += ',';
      newline(out, layout, depth + 1);
      encodeValue(out, (*a)[k], layout, depth + 1);
    }
    // An empty array stays "[]" on one line; otherwise the closing bracket goes on its own line at
    // the parent's depth.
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

// Moves the elements or member values of v, if any, to the end of out.
void takeChildren(Value::Variant& v, std::vector<Value>& out) {
  if (Array* a = std::get_if<Array>(&v)) {
    for (Value& e : *a) out.push_back(std::move(e));
    a->clear();
  } else if (Members* m = std::get_if<Members>(&v)) {
    for (auto& member : *m) out.push_back(std::move(member.second));
    m->clear();
  }
}

bool hasChildren(const Value::Variant& v) {
  const Array* a = std::get_if<Array>(&v);
  const Members* m = std::get_if<Members>(&v);
  return (a != nullptr && !a->empty()) || (m != nullptr && !m->empty());
}

// The whole number a number's text writes, if it has neither fraction nor
// exponent and fits T.
template <class T>
std::optional<T> wholeNumber(const Value::Variant& v) {
  if (const int64_t* i = std::get_if<int64_t>(&v)) {
    if constexpr (std::is_signed_v<T>) {
      return *i;
    } else {
      if (*i >= 0) return static_cast<T>(*i);
      return std::nullopt;
    }
  }
  const Number* n = std::get_if<Number>(&v);
  // A fraction or exponent is refused even when the value is whole, so "1.0" and "1e3" both give
  // nothing.
  if (n == nullptr || n->text.find_first_of(".eE") != std::string::npos) return std::nullopt;
  T out{};
  const char* end = n->text.data() + n->text.size();
  const auto [ptr, ec] = std::from_chars(n->text.data(), end, out);
  // Refuses text that from_chars cannot read to its end or that overflows T, such as "-5" as
  // uint64_t or "9223372036854775808" as int64_t.
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return out;
}

}  // namespace

Value::~Value() {
  if (!hasChildren(v_)) return;
  try {
    std::vector<Value> pending;
    takeChildren(v_, pending);
    // Each popped Value has its own children moved onto the list before it is destroyed, so
    // destruction never recurses more than one level, and the depth of the tree grows the list
    // instead of the call stack.
    while (!pending.empty()) {
      Value last = std::move(pending.back());
      pending.pop_back();
      takeChildren(last.v_, pending);
    }
  } catch (...) {
    // No memory for the list: what is left is freed the recursive way.
  }
}

std::optional<int64_t> Value::asInt64() const { return wholeNumber<int64_t>(v_); }

std::optional<uint64_t> Value::asUint64() const { return wholeNumber<uint64_t>(v_); }

const Value* Value::find(std::string_view key) const {
  const Members* m = asObject();
  if (m == nullptr) return nullptr;
  // The search runs from the back, so the last of several duplicate keys wins: in {"a":1,"a":2},
  // find("a") gives 2.
  const auto last = std::find_if(m->rbegin(), m->rend(), [key](const auto& member) { return member.first == key; });
  return last == m->rend() ? nullptr : &last->second;
}

// Reuses the const lookup; the cast only gives back the access that this non-const overload
// already has.
Value* Value::find(std::string_view key) { return const_cast<Value*>(std::as_const(*this).find(key)); }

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
    // A byte of 0x80 or above starts a multi-byte sequence; the decoder's length tells how many
    // bytes to copy or to skip.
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
