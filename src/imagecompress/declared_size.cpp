#include "imagecompress/declared_size.h"

#include <algorithm>
#include <span>
#include <string>
#include <vector>

namespace parlix {
namespace {

uint32_t be16(std::string_view s, size_t at) {
  return (uint32_t{static_cast<uint8_t>(s[at])} << 8U) | static_cast<uint8_t>(s[at + 1]);
}
uint32_t be32(std::string_view s, size_t at) { return (be16(s, at) << 16U) | be16(s, at + 2); }
uint32_t le16(std::string_view s, size_t at) {
  return static_cast<uint8_t>(s[at]) | (uint32_t{static_cast<uint8_t>(s[at + 1])} << 8U);
}
uint32_t le24(std::string_view s, size_t at) {
  return le16(s, at) | (uint32_t{static_cast<uint8_t>(s[at + 2])} << 16U);
}
uint32_t le32(std::string_view s, size_t at) { return le16(s, at) | (le16(s, at + 2) << 16U); }

std::optional<DeclaredSize> sized(uint32_t width, uint32_t height) {
  if (width == 0 || height == 0) return std::nullopt;
  return DeclaredSize{width, height};
}

// Walks the segments up to the first frame header (SOF0..SOF15 but DHT, JPG
// and DAC, which share the range). Scan data before a frame header means
// the file is not a plain JPEG: no size.
std::optional<DeclaredSize> jpegSize(std::string_view s) {
  size_t at = 2;
  while (at + 1 < s.size()) {
    if (static_cast<uint8_t>(s[at]) != 0xFF) return std::nullopt;
    const auto marker = static_cast<uint8_t>(s[at + 1]);
    if (marker == 0xFF) {  // fill byte
      at++;
      continue;
    }
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {  // no length
      at += 2;
      continue;
    }
    if (marker == 0xD9 || marker == 0xDA) return std::nullopt;  // end of image, start of scan
    if (at + 4 > s.size()) return std::nullopt;
    const uint32_t length = be16(s, at + 2);
    if (length < 2) return std::nullopt;
    const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (frame) {
      // length, precision, height, width
      if (length < 7 || at + 9 > s.size()) return std::nullopt;
      return sized(be16(s, at + 7), be16(s, at + 5));
    }
    at += 2 + length;
  }
  return std::nullopt;
}

std::optional<DeclaredSize> pngSize(std::string_view s) {
  // signature, chunk length, "IHDR", width, height
  if (s.size() < 24 || s.substr(12, 4) != "IHDR") return std::nullopt;
  const uint32_t width = be32(s, 16);
  const uint32_t height = be32(s, 20);
  if (width > 0x7FFFFFFFU || height > 0x7FFFFFFFU) return std::nullopt;  // out of the format's range
  return sized(width, height);
}

// The first chunk after "RIFF" size "WEBP" says which kind of file it is.
std::optional<DeclaredSize> webpSize(std::string_view s) {
  if (s.size() < 30) return std::nullopt;
  const std::string_view kind = s.substr(12, 4);
  const size_t data = 20;
  if (kind == "VP8 ") {
    // frame tag (3), start code 9D 01 2A, then 14-bit width and height
    if (s.substr(data + 3, 3) != "\x9D\x01\x2A") return std::nullopt;
    return sized(le16(s, data + 6) & 0x3FFFU, le16(s, data + 8) & 0x3FFFU);
  }
  if (kind == "VP8L") {
    // signature 0x2F, then width - 1 and height - 1 in 14 bits each
    if (static_cast<uint8_t>(s[data]) != 0x2F) return std::nullopt;
    const uint32_t bits = le32(s, data + 1);
    return sized((bits & 0x3FFFU) + 1, ((bits >> 14U) & 0x3FFFU) + 1);
  }
  if (kind == "VP8X") {
    // flags (4), canvas width - 1 and height - 1 in 24 bits each
    return sized(le24(s, data + 4) + 1, le24(s, data + 7) + 1);
  }
  return std::nullopt;
}

// One ISO base media box within [at, end): its type, and where its content
// starts and ends.
struct Box {
  std::string_view type;
  size_t content = 0;
  size_t end = 0;
};
std::optional<Box> boxAt(std::string_view s, size_t at, size_t end) {
  if (at + 8 > end) return std::nullopt;
  uint64_t size = be32(s, at);
  size_t header = 8;
  if (size == 1) {
    if (at + 16 > end) return std::nullopt;
    size = (uint64_t{be32(s, at + 8)} << 32U) | be32(s, at + 12);
    header = 16;
  } else if (size == 0) {
    size = end - at;  // to the end of its parent
  }
  if (size < header || size > end - at) return std::nullopt;
  return Box{s.substr(at + 4, 4), at + header, at + static_cast<size_t>(size)};
}
std::optional<Box> childBox(std::string_view s, size_t from, size_t end, std::string_view type) {
  for (size_t at = from; at < end;) {
    std::optional<Box> b = boxAt(s, at, end);
    if (!b) return std::nullopt;
    if (b->type == type) return b;
    at = b->end;
  }
  return std::nullopt;
}

// The index (from 1) in ipco of the ispe associated with item, from the
// ipma box; 0 when there is none.
uint32_t ispeIndexOf(std::string_view s, const Box& ipma, uint32_t item,
                     const std::vector<std::string_view>& propertyTypes) {
  if (ipma.end - ipma.content < 8) return 0;
  const auto version = static_cast<uint8_t>(s[ipma.content]);
  const bool wideIndex = (static_cast<uint8_t>(s[ipma.content + 3]) & 1U) != 0;
  const uint32_t entries = be32(s, ipma.content + 4);
  size_t at = ipma.content + 8;
  for (uint32_t e = 0; e < entries; ++e) {
    const size_t idBytes = version < 1 ? 2 : 4;
    if (at + idBytes + 1 > ipma.end) return 0;
    const uint32_t id = version < 1 ? be16(s, at) : be32(s, at);
    const auto count = static_cast<uint8_t>(s[at + idBytes]);
    at += idBytes + 1;
    for (uint8_t a = 0; a < count; ++a) {
      const size_t bytes = wideIndex ? 2 : 1;
      if (at + bytes > ipma.end) return 0;
      const uint32_t index = wideIndex ? be16(s, at) & 0x7FFFU : static_cast<uint8_t>(s[at]) & 0x7FU;
      at += bytes;
      if (id == item && index >= 1 && index <= propertyTypes.size() && propertyTypes[index - 1] == "ispe") {
        return index;
      }
    }
  }
  return 0;
}

// ftyp of a HEIF brand, then in meta the primary item (pitm) and the image
// extent (ispe) that ipma associates with it among the properties of
// iprp / ipco.
std::optional<DeclaredSize> heicSize(std::string_view s) {
  std::optional<Box> ftyp = boxAt(s, 0, s.size());
  if (!ftyp || ftyp->type != "ftyp" || ftyp->end - ftyp->content < 4) return std::nullopt;
  static constexpr std::string_view kBrands[] = {"heic", "heix", "heim", "heis", "hevc", "hevx", "mif1", "msf1"};
  bool heif = false;
  for (size_t at = ftyp->content; at + 4 <= ftyp->end; at += 4) {
    if (at == ftyp->content + 4) continue;  // the minor version
    heif = heif || std::ranges::find(kBrands, s.substr(at, 4)) != std::end(kBrands);
  }
  if (!heif) return std::nullopt;
  std::optional<Box> meta = childBox(s, ftyp->end, s.size(), "meta");
  if (!meta || meta->end - meta->content < 4) return std::nullopt;
  const size_t children = meta->content + 4;  // after version and flags
  std::optional<Box> pitm = childBox(s, children, meta->end, "pitm");
  std::optional<Box> iprp = childBox(s, children, meta->end, "iprp");
  if (!pitm || pitm->end - pitm->content < 6 || !iprp) return std::nullopt;
  const uint32_t item = s[pitm->content] == 0            ? be16(s, pitm->content + 4)
                        : pitm->end - pitm->content >= 8 ? be32(s, pitm->content + 4)
                                                         : 0;
  std::optional<Box> ipco = childBox(s, iprp->content, iprp->end, "ipco");
  std::optional<Box> ipma = childBox(s, iprp->content, iprp->end, "ipma");
  if (!ipco || !ipma) return std::nullopt;
  std::vector<Box> properties;
  std::vector<std::string_view> types;
  for (size_t at = ipco->content; at < ipco->end;) {
    std::optional<Box> b = boxAt(s, at, ipco->end);
    if (!b) return std::nullopt;
    properties.push_back(*b);
    types.push_back(b->type);
    at = b->end;
  }
  const uint32_t index = ispeIndexOf(s, *ipma, item, types);
  if (index == 0) return std::nullopt;
  const Box& extent = properties[index - 1];
  if (extent.end - extent.content < 12) return std::nullopt;  // version and flags, width, height
  return sized(be32(s, extent.content + 4), be32(s, extent.content + 8));
}

}  // namespace

std::optional<DeclaredSize> declaredSize(std::string_view prefix) {
  const std::string_view s = prefix.substr(0, kDeclaredSizePrefixBytes);
  if (s.size() >= 3 && s.substr(0, 3) == "\xFF\xD8\xFF") return jpegSize(s);
  if (s.size() >= 8 && s.substr(0, 8) == "\x89PNG\r\n\x1a\n") return pngSize(s);
  if (s.size() >= 12 && s.substr(0, 4) == "RIFF" && s.substr(8, 4) == "WEBP") return webpSize(s);
  if (s.size() >= 8 && s.substr(4, 4) == "ftyp") return heicSize(s);
  return std::nullopt;
}

std::optional<DeclaredSize> probeDeclaredSize(ByteReader& in) {
  std::string prefix(kDeclaredSizePrefixBytes, '\0');
  size_t have = 0;
  while (have < prefix.size()) {
    Result<size_t> n = in.read(std::span<char>(prefix.data() + have, prefix.size() - have));
    if (!n) return std::nullopt;
    if (*n == 0) break;
    have += *n;
  }
  prefix.resize(have);
  return declaredSize(prefix);
}

}  // namespace parlix
