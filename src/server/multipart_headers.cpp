/*
 * Parses the header text of multipart/form-data. splitParams breaks a "type; name=value; ..."
 * string into its type and lower-cased parameters in order. boundaryOf uses that split to check
 * the request's boundary, and parseDisposition uses it to take the field name and file name.
 * parsePartHeaders walks a part's header block line by line and keeps only the first
 * Content-Disposition and Content-Type, with their continuation lines folded in. decodeExtValue
 * turns an RFC 5987 filename* value into UTF-8.
 */
#include "server/multipart_headers.h"

#include <vector>

#include "platform/ascii.h"
#include "server/multipart_error.h"

namespace parlix::multipart {
namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Strips only spaces and tabs. A trailing CR is removed separately by parsePartHeaders before
// trimming.
std::string_view trim(std::string_view s) {
  while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
  return s;
}

struct Param {
  std::string name;  // lower case
  std::string value;
};

// A header value split into its leading type and its parameters.
struct ParamValue {
  std::string_view type;
  std::vector<Param> params;
};

// Reads a quoted string that starts after the opening quote at s[pos]; on
// success pos ends after the closing quote.
std::optional<std::string> readQuoted(std::string_view s, size_t& pos) {
  std::string out;
  while (pos < s.size()) {
    const char c = s[pos++];
    if (c == '"') return out;
    if (c == '\\' && pos < s.size() && (s[pos] == '"' || s[pos] == '\\')) {
      out += s[pos++];
    } else {
      out += c;
    }
  }
  return std::nullopt;
}

ParamValue splitParams(std::string_view v) {
  ParamValue out;
  // When there is no ';', pos is npos, the whole value becomes the type, and the loop never runs.
  size_t pos = v.find(';');
  out.type = trim(v.substr(0, pos));
  while (pos < v.size()) {
    ++pos;  // the ';'
    while (pos < v.size() && isBlank(v[pos])) ++pos;
    const size_t nameEnd = v.find_first_of("=;", pos);
    // A parameter without "=" is skipped: in "form-data; foo; name=x" only name survives. If
    // nothing follows, pos becomes npos and the loop ends.
    if (nameEnd == std::string_view::npos || v[nameEnd] == ';') {  // a parameter without value
      pos = nameEnd;
      continue;
    }
    Param p;
    for (char c : trim(v.substr(pos, nameEnd - pos))) p.name += ascii::toLower(c);
    pos = nameEnd + 1;
    while (pos < v.size() && isBlank(v[pos])) ++pos;
    if (pos < v.size() && v[pos] == '"') {
      ++pos;
      std::optional<std::string> q = readQuoted(v, pos);
      // An unterminated quote ends parsing, so this parameter and everything after it are dropped.
      if (!q) break;
      p.value = std::move(*q);
      // Text between the closing quote and the next ';' is ignored.
      pos = v.find(';', pos);
    } else {
      const size_t end = v.find(';', pos);
      p.value = std::string(trim(v.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos)));
      pos = end;
    }
    // A parameter with an empty name, as in "; =x", is dropped.
    if (!p.name.empty()) out.params.push_back(std::move(p));
  }
  return out;
}

// Returns the first match. params keeps input order, so the first of repeated parameters counts.
const Param* findParam(const ParamValue& v, std::string_view name) {
  for (const Param& p : v.params) {
    if (p.name == name) return &p;
  }
  return nullptr;
}

// Letters, digits and the listed punctuation, space included. boundaryOf separately rejects a
// trailing space.
bool isBoundaryChar(char c) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return std::string_view("'()+_,-./:=? ").find(c) != std::string_view::npos;
}

// Decodes an RFC 5987 value: charset'language'percent-encoded-bytes.
std::optional<std::string> decodeExtValue(std::string_view v) {
  const size_t q1 = v.find('\'');
  if (q1 == std::string_view::npos) return std::nullopt;
  const size_t q2 = v.find('\'', q1 + 1);
  if (q2 == std::string_view::npos) return std::nullopt;
  const std::string_view charset = v.substr(0, q1);
  const bool latin1 = ascii::equalsIgnoreCase(charset, "iso-8859-1");
  if (!latin1 && !ascii::equalsIgnoreCase(charset, "utf-8") && !ascii::equalsIgnoreCase(charset, "us-ascii"))
    return std::nullopt;
  std::string out;
  for (size_t i = q2 + 1; i < v.size(); ++i) {
    auto byte = static_cast<unsigned char>(v[i]);
    if (byte == '%') {
      // Needs two characters after '%'. With v[i+2] missing, as in "...%4", decoding fails.
      if (i + 2 >= v.size()) return std::nullopt;
      const int hi = ascii::hexDigitValue(v[i + 1]);
      const int lo = ascii::hexDigitValue(v[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      byte = static_cast<unsigned char>(hi * 16 + lo);
      i += 2;
    }
    if (latin1 && byte >= 0x80) {
      out += static_cast<char>(0xC0 | (byte >> 6));
      out += static_cast<char>(0x80 | (byte & 0x3F));
    } else {
      // UTF-8 and US-ASCII bytes, and Latin-1 bytes below 0x80, are copied unchanged.
      out += static_cast<char>(byte);
    }
  }
  return out;
}

}  // namespace

Result<std::string> boundaryOf(std::string_view contentType) {
  const ParamValue v = splitParams(contentType);
  if (!ascii::equalsIgnoreCase(v.type, "multipart/form-data")) return multipartError(MultipartErrc::notMultipart);
  const Param* found = nullptr;
  for (const Param& p : v.params) {
    if (p.name != "boundary") continue;
    // Two boundary parameters, even with equal values, are refused as ambiguous.
    if (found != nullptr) return multipartError(MultipartErrc::badBoundary);  // ambiguous
    found = &p;
  }
  if (found == nullptr) return multipartError(MultipartErrc::badBoundary);
  const std::string& b = found->value;
  // Refuses a boundary that is empty, longer than 70 bytes, or ends in a space.
  if (b.empty() || b.size() > kMaxBoundaryLength || b.back() == ' ') {
    return multipartError(MultipartErrc::badBoundary);
  }
  for (char c : b) {
    if (!isBoundaryChar(c)) return multipartError(MultipartErrc::badBoundary);
  }
  return b;
}

Result<PartHeaders> parsePartHeaders(std::string_view block, size_t maxLines) {
  PartHeaders out;
  // Points into out's optional, and only while the latest header is one this call just stored.
  // Continuation lines of ignored or repeated headers therefore go nowhere.
  std::optional<std::string>* last = nullptr;  // the header that a continuation extends
  bool haveHeader = false;
  size_t lines = 0;
  while (!block.empty()) {
    size_t nl = block.find('\n');
    if (nl == std::string_view::npos) nl = block.size();
    std::string_view line = block.substr(0, nl);
    // A last line without LF is consumed whole.
    block.remove_prefix(nl == block.size() ? nl : nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Continuation lines count too. With maxLines 2, a third line of any kind fails.
    if (++lines > maxLines) return multipartError(MultipartErrc::headerTooLarge);
    if (!line.empty() && isBlank(line.front())) {
      if (!haveHeader) return multipartError(MultipartErrc::malformedHeader);
      const std::string_view more = trim(line);
      if (last != nullptr && !more.empty()) {
        // Folds with a single space: "form-data;" followed by " name=x" becomes "form-data;
        // name=x".
        if (!(*last)->empty()) **last += ' ';
        **last += more;
      }
      continue;
    }
    const size_t colon = line.find(':');
    // A line without a colon has an empty name and is rejected as malformed.
    const std::string_view name = colon == std::string_view::npos ? std::string_view{} : trim(line.substr(0, colon));
    if (name.empty()) return multipartError(MultipartErrc::malformedHeader);
    haveHeader = true;
    // Reset so a continuation after an unkept header cannot extend an earlier kept one.
    last = nullptr;
    std::optional<std::string>* slot = nullptr;
    if (ascii::equalsIgnoreCase(name, "content-disposition")) {
      slot = &out.disposition;
    } else if (ascii::equalsIgnoreCase(name, "content-type")) {
      slot = &out.contentType;
    }
    // Only the first occurrence of each header is stored. A later duplicate is read for its syntax
    // and then ignored.
    if (slot != nullptr && !slot->has_value()) {
      *slot = std::string(trim(line.substr(colon + 1)));
      last = slot;
    }
  }
  return out;
}

Disposition parseDisposition(std::string_view value) {
  const ParamValue v = splitParams(value);
  Disposition out;
  out.formData = ascii::equalsIgnoreCase(v.type, "form-data");
  if (const Param* p = findParam(v, "name")) out.name = p->value;
  if (const Param* p = findParam(v, "filename*")) {
    std::optional<std::string> decoded = decodeExtValue(p->value);
    // An unreadable or empty filename* falls back to the plain filename parameter below.
    if (decoded && !decoded->empty()) out.fileName = std::move(*decoded);
  }
  if (!out.fileName) {
    if (const Param* p = findParam(v, "filename"); p != nullptr && !p->value.empty()) out.fileName = p->value;
  }
  return out;
}

}  // namespace parlix::multipart
