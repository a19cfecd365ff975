/*
 * Reads the EXIF Orientation tag out of a TIFF block through a small view that reads in either
 * byte order, and builds a minimal big-endian EXIF payload that carries only that tag. It also
 * splits an ICC profile into JPEG APP2 chunks and joins it back. IccChunks accepts chunks in any
 * order and files each piece by its sequence number. Any inconsistency sets a flag that makes join
 * return an empty string.
 */
#include "imagecompress/photo_metadata.h"

#include <algorithm>

namespace parlix {
namespace {

// Largest profile piece per APP2 segment: 65535 minus the length field and
// the 14 bytes of signature, sequence number and count.
constexpr size_t kIccChunkBytes = 65535 - 2 - 14;

// Reads 16- and 32-bit values in the byte order named by the TIFF header. byteOrder must succeed
// before u16 or u32 mean anything, and u16 and u32 check no bounds, so callers test has first.
class TiffView {
 public:
  explicit TiffView(std::string_view d) : d_(d) {}
  bool byteOrder() {
    if (d_.size() < 8) return false;
    if (d_.substr(0, 4) == std::string_view("II*\0", 4)) {
      little_ = true;
      return true;
    }
    if (d_.substr(0, 4) == std::string_view("MM\0*", 4)) {
      little_ = false;
      return true;
    }
    return false;
  }
  // Written as n <= size - at after at <= size, so that an offset read from the file near SIZE_MAX
  // cannot wrap at + n and pass.
  [[nodiscard]] bool has(size_t at, size_t n) const { return at <= d_.size() && n <= d_.size() - at; }
  [[nodiscard]] uint32_t u16(size_t at) const {
    auto b0 = static_cast<uint8_t>(d_[at]);
    auto b1 = static_cast<uint8_t>(d_[at + 1]);
    return little_ ? b0 | (b1 << 8U) : (b0 << 8U) | b1;
  }
  [[nodiscard]] uint32_t u32(size_t at) const {
    return little_ ? u16(at) | (u16(at + 2) << 16U) : (u16(at) << 16U) | u16(at + 2);
  }

 private:
  std::string_view d_;
  bool little_ = true;
};

}  // namespace

uint16_t exifOrientation(std::string_view exif) {
  if (exif.substr(0, 6) == std::string_view("Exif\0\0", 6)) exif.remove_prefix(6);
  TiffView t(exif);
  if (!t.byteOrder()) return 1;
  // The IFD0 offset counts from the start of the TIFF header, which is why the Exif prefix was
  // stripped first.
  size_t ifd = t.u32(4);
  if (!t.has(ifd, 2)) return 1;
  uint32_t count = t.u16(ifd);
  for (uint32_t i = 0; i < count; i++) {
    // Each entry is 12 bytes: tag, type, count and a 4-byte value field. For example, entry i = 2
    // of an IFD at offset 8 starts at 8 + 2 + 24 = 34.
    size_t entry = ifd + 2 + size_t{i} * 12;
    if (!t.has(entry, 12)) return 1;
    if (t.u16(entry) != 0x0112) continue;
    // SHORT, one value, held in the first two bytes of the value field.
    if (t.u16(entry + 2) != 3 || t.u32(entry + 4) != 1) return 1;
    uint32_t v = t.u16(entry + 8);
    return v >= 1 && v <= 8 ? static_cast<uint16_t>(v) : 1;
  }
  return 1;
}

// Yields 32 bytes: 6 of prefix, 8 of TIFF header, 2 of entry count, 12 of entry and 4 of next-IFD
// offset. The value goes high byte first to match the MM header.
std::string orientationApp1(uint16_t orientation) {
  std::string out("Exif\0\0", 6);
  out += std::string("MM\0\x2A\0\0\0\x08", 8);        // big-endian TIFF, IFD0 at 8
  out += std::string("\0\x01", 2);                    // one entry
  out += std::string("\x01\x12\0\x03\0\0\0\x01", 8);  // Orientation, SHORT, one value
  out += static_cast<char>(orientation >> 8U);
  out += static_cast<char>(orientation & 0xFFU);
  out += std::string(2, '\0');  // the rest of the value field
  out += std::string(4, '\0');  // no next IFD
  return out;
}

// The sequence number and the count sit at bytes 12 and 13, just after the signature. The first
// accepted chunk fixes the count and sizes both vectors, and later chunks must repeat it. Once
// broken_ is set, every further ICC chunk is ignored.
void IccChunks::add(std::string_view app2) {
  if (app2.size() < kIccApp2Signature.size() + 2 || app2.substr(0, kIccApp2Signature.size()) != kIccApp2Signature) {
    return;
  }
  auto seq = static_cast<uint8_t>(app2[12]);
  auto count = static_cast<uint8_t>(app2[13]);
  std::string_view piece = app2.substr(14);
  if (broken_) return;
  if (count == 0 || seq == 0 || seq > count || (!pieces_.empty() && pieces_.size() != count) ||
      bytes_ + piece.size() > kMaxIccProfileBytes) {
    broken_ = true;
    return;
  }
  if (pieces_.empty()) {
    pieces_.resize(count);
    seen_.resize(count);
  }
  if (seen_[seq - 1]) {
    broken_ = true;
    return;
  }
  seen_[seq - 1] = true;
  pieces_[seq - 1] = std::string(piece);
  bytes_ += piece.size();
}

std::string IccChunks::join() const {
  if (broken_ || pieces_.empty() || !std::all_of(seen_.begin(), seen_.end(), [](bool b) { return b; })) return {};
  std::string out;
  out.reserve(bytes_);
  for (const auto& p : pieces_) out += p;
  return out;
}

std::vector<std::string> iccApp2Chunks(std::string_view profile) {
  std::vector<std::string> out;
  if (profile.empty()) return out;
  // Ceiling division: a 150000-byte profile over 65519-byte pieces gives 3 chunks of 65519, 65519
  // and 18962 bytes.
  size_t count = (profile.size() + kIccChunkBytes - 1) / kIccChunkBytes;
  if (count > 255) return out;  // cannot be numbered; not reachable under kMaxIccProfileBytes
  for (size_t i = 0; i < count; i++) {
    std::string chunk(kIccApp2Signature);
    chunk += static_cast<char>(i + 1);
    chunk += static_cast<char>(count);
    chunk += profile.substr(i * kIccChunkBytes, kIccChunkBytes);
    out.push_back(std::move(chunk));
  }
  return out;
}

}  // namespace parlix
