/*
 * Works out the names of the files a request says it carries. When an Upload-Metadata header is
 * present, only its file name is used. Otherwise the names come from the comma-separated,
 * percent-encoded kSentNamesHeader list. Every name passes through sanitizeFilename before it is
 * returned. percentDecoded and trimmed are used only for that list.
 */
#include "server/sent_names.h"

#include <optional>
#include <string_view>

#include "platform/ascii.h"
#include "server/naming.h"
#include "server/tus_metadata.h"

namespace parlix {
namespace {

// "%XX" is a byte; anything else stands for itself. nullopt when an escape
// is malformed.
std::optional<std::string> percentDecoded(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out.push_back(s[i]);
      continue;
    }
    // An escape needs two characters after the '%'. For "a%4" (size 3), at i = 1 we get 1 + 2 >=
    // 3, so the whole item is dropped.
    if (i + 2 >= s.size()) return std::nullopt;
    const int hi = ascii::hexDigitValue(s[i + 1]);
    const int lo = ascii::hexDigitValue(s[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // The high digit is worth 16. For "%41", 4 * 16 + 1 = 65.
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return out;
}

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

std::vector<std::string> namesSentAlong(const http::Request& req) {
  std::vector<std::string> names;
  // The header's mere presence decides: a malformed or nameless Upload-Metadata yields no names,
  // and the list header is never read.
  if (std::optional<std::string> metadata = req.header("Upload-Metadata")) {
    if (auto parsed = parseUploadMetadata(*metadata); parsed) {
      if (std::string name = metadataFileName(*parsed); !name.empty()) names.push_back(sanitizeFilename(name));
    }
    return names;
  }
  const std::optional<std::string> header = req.header(kSentNamesHeader);
  if (!header) return names;
  std::string_view rest = std::string_view(*header).substr(0, kMaxSentNamesHeader);
  // A name cut by the bound is left out.
  if (header->size() > kMaxSentNamesHeader) rest = rest.substr(0, rest.rfind(','));
  while (!rest.empty() && names.size() < kMaxSentNames) {
    const size_t comma = rest.find(',');
    const std::string_view item = trimmed(rest.substr(0, comma));
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    // Empty items, such as those between ",,", are skipped and do not count toward kMaxSentNames.
    if (item.empty()) continue;
    // An item with a bad escape, or one that decodes to nothing, is dropped.
    if (std::optional<std::string> name = percentDecoded(item); name && !name->empty()) {
      names.push_back(sanitizeFilename(*name));
    }
  }
  return names;
}

}  // namespace parlix
