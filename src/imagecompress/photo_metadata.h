#pragma once
// The little of a photo's metadata that recompression carries over: the
// EXIF orientation (so the picture stays upright in every viewer that honours
// it) and the embedded ICC colour profile (so its colours stay true). Nothing
// else survives: GPS position, camera serial numbers, maker notes,
// thumbnails, XMP and comments are dropped with the rest of the source's
// metadata.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace parlix {

// Profiles larger than this are dropped rather than carried (the largest
// real-world display and printer profiles are a few hundred KiB).
inline constexpr size_t kMaxIccProfileBytes = size_t{4} << 20;

struct PhotoMetadata {
  uint16_t orientation = 1;  // EXIF Orientation, 1..8; 1 is "as stored"
  std::string icc;           // the ICC profile, "" when none
};

// The Orientation tag (0x0112) of IFD0 of an EXIF block: a TIFF structure,
// with or without the "Exif\0\0" prefix that JPEG's APP1 carries. 1 when the
// block is malformed or the tag is absent or outside 1..8.
uint16_t exifOrientation(std::string_view exif);

// The payload of a JPEG APP1 segment (without marker and length) holding a
// minimal EXIF block: IFD0 with the Orientation tag alone.
std::string orientationApp1(uint16_t orientation);

// The "ICC_PROFILE\0" signature that starts each APP2 chunk of a profile.
inline constexpr std::string_view kIccApp2Signature{"ICC_PROFILE\0", 12};

// Collects a profile split over JPEG APP2 chunks, each "ICC_PROFILE\0",
// its 1-based sequence number, the chunk count, then a piece of the profile;
// the chunks may come in any order.
class IccChunks {
 public:
  // Takes one APP2 payload; other APP2 segments are ignored.
  void add(std::string_view app2);
  // The profile joined in sequence order, or "" when a chunk is missing,
  // repeated or inconsistent, or the whole would exceed kMaxIccProfileBytes.
  [[nodiscard]] std::string join() const;

 private:
  std::vector<std::string> pieces_;  // by sequence number - 1
  std::vector<bool> seen_;
  size_t bytes_ = 0;
  bool broken_ = false;
};

// The APP2 payloads that carry profile in a JPEG, in order.
std::vector<std::string> iccApp2Chunks(std::string_view profile);

}  // namespace parlix
