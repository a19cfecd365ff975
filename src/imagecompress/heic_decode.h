#pragma once
// HEIC/HEIF decoding on libheif (which decodes HEVC with libde265): the
// primary image, with the file's rotation, mirroring and cropping applied so
// that it comes out upright, reduced to 8 bits a sample, alpha composed over
// black. libheif needs the file whole and seeks in it, so it is read into
// memory (up to kMaxHeicFileBytes); a file that does not start like a HEIF
// file is refused after its first bytes. The size of the picture is checked
// against the limits, and its memory reserved in their budget, before any
// pixel is decoded.

#include <cstdint>
#include <memory>

#include "imagecompress/image_buffer.h"
#include "imagecompress/photo_metadata.h"
#include "imagecompress/ycbcr_planes.h"
#include "platform/byte_reader.h"
#include "platform/error.h"

namespace parlix {

inline constexpr uint64_t kMaxHeicFileBytes = uint64_t{128} << 20;

// A decoded picture: 8-bit Y, Cb, Cr planes when the file holds what a JPEG
// file can take as it is (no alpha, 8 bits, a BT.601 matrix; limited-range
// samples are stretched to full range), else rows of 8-bit RGB, read a band
// at a time.
class HeicPicture {
 public:
  ~HeicPicture();
  HeicPicture(const HeicPicture&) = delete;
  HeicPicture& operator=(const HeicPicture&) = delete;

  [[nodiscard]] uint32_t width() const { return width_; }
  [[nodiscard]] uint32_t height() const { return height_; }
  // The profile of the file (an ICC profile; orientation is always 1: the
  // picture is already upright).
  [[nodiscard]] const PhotoMetadata& metadata() const { return metadata_; }
  // The picture as JPEG-ready planes, or nullptr when it came out as RGB.
  [[nodiscard]] const YCbCrPlanes* planes() const;
  // Writes rows first .. first + count - 1 as RGB, width() * 3 bytes each
  // (a picture without planes only).
  void copyRows(uint32_t first, uint32_t count, uint8_t* dst) const;
  // The decoded rows themselves when they are already packed RGB (no alpha,
  // no padding between rows), so that they need no copy; else nullptr.
  [[nodiscard]] const uint8_t* packedRows() const;

  struct State;

 private:
  friend Result<std::unique_ptr<HeicPicture>> decodeHeic(ByteReader& in, const DecodeLimits& limits);
  HeicPicture() = default;
  std::unique_ptr<State> s_;
  uint32_t width_ = 0;
  uint32_t height_ = 0;
  PhotoMetadata metadata_;
};

Result<std::unique_ptr<HeicPicture>> decodeHeic(ByteReader& in, const DecodeLimits& limits);

}  // namespace parlix
