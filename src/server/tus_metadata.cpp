/*
 * Parses the tus Upload-Metadata header into a map from each key to its decoded value, using its
 * own strict base64 decoder, and picks the client's file name out of that map. Each
 * comma-separated pair is trimmed, split at its first blank, its key checked byte by byte and its
 * value decoded. The first bad pair fails the whole header.
 */
#include "server/tus_metadata.h"

#include <fmt/format.h>

#include <cstdint>

namespace parlix {
namespace {

int base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

std::string_view trimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool isKeyByte(char c) { return c > ' ' && c < 0x7f && c != ','; }

}  // namespace

std::optional<std::string> decodeBase64(std::string_view text) {
  // Padding is thus required: "Zg" fails where "Zg==" passes. Empty text passes as "", which is
  // how a key standing alone gets its empty value.
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    uint32_t bits = 0;
    int padding = 0;
    for (size_t j = 0; j < 4; ++j) {
      const char c = text[i + j];
      // '=' counts only in the last group, at position 3, or at position 2 when position 3 is also
      // '='. Any data byte after one fails below.
      if (c == '=' && last && j >= 2 && (j == 3 || text[i + 3] == '=')) {
        ++padding;
        bits <<= 6;
        continue;
      }
      const int v = base64Value(c);
      if (v < 0 || padding > 0) return std::nullopt;
      bits = (bits << 6) | static_cast<uint32_t>(v);
    }
    out += static_cast<char>((bits >> 16) & 0xff);
    if (padding < 2) out += static_cast<char>((bits >> 8) & 0xff);
    if (padding < 1) out += static_cast<char>(bits & 0xff);
  }
  return out;
}

Result<std::map<std::string, std::string, std::less<>>> parseUploadMetadata(std::string_view header) {
  std::map<std::string, std::string, std::less<>> out;
  std::string_view rest = header;
  while (true) {
    // An empty header, or a trailing comma, yields a pair with no key and fails.
    const size_t comma = rest.find(',');
    const std::string_view pair = trimBlanks(rest.substr(0, comma));
    const size_t blank = pair.find(' ');
    const std::string_view key = pair.substr(0, blank);
    const std::string_view value = blank == std::string_view::npos ? std::string_view{} : pair.substr(blank + 1);
    if (key.empty()) return Error("empty key in Upload-Metadata");
    for (char c : key) {
      if (!isKeyByte(c)) return Error("bad key in Upload-Metadata");
    }
    // A second blank in a pair lands in the value and is refused here.
    if (value.find(' ') != std::string_view::npos) return Error(fmt::format("bad value of {} in Upload-Metadata", key));
    std::optional<std::string> decoded = decodeBase64(value);
    if (!decoded) return Error(fmt::format("value of {} in Upload-Metadata is not base64", key));
    // emplace reports false for a repeated key, which fails the header.
    if (!out.emplace(std::string(key), std::move(*decoded)).second) {
      return Error(fmt::format("key {} repeated in Upload-Metadata", key));
    }
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return out;
}

std::string metadataFileName(const std::map<std::string, std::string, std::less<>>& metadata) {
  auto it = metadata.find("filename");
  return it == metadata.end() ? std::string() : it->second;
}

}  // namespace parlix
