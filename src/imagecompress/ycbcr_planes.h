#pragma once
// A picture already in a JPEG file's own sample form: 8-bit Y, Cb and Cr in
// separate planes, chroma at half the width and half the height (4:2:0,
// rounded up), full range, BT.601 matrix. A decoder that produces this (HEVC
// pictures usually are this) can hand it to the JPEG encoder with no colour
// conversion and no chroma resampling on either side.

#include <cstddef>
#include <cstdint>

namespace parlix {

struct YCbCrPlanes {
  uint32_t width = 0;                                     // of the luma plane
  uint32_t height = 0;                                    // of the luma plane
  const uint8_t* plane[3] = {nullptr, nullptr, nullptr};  // Y, Cb, Cr
  size_t stride[3] = {0, 0, 0};                           // bytes from one row to the next

  [[nodiscard]] uint32_t chromaWidth() const { return (width + 1) / 2; }
  [[nodiscard]] uint32_t chromaHeight() const { return (height + 1) / 2; }
};

}  // namespace parlix
