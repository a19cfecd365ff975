#pragma once
// Decoded pixels as the codecs exchange them: rows of packed samples in one
// block of memory, and the limits that a decoder applies before allocating it.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "imagecompress/decode_budget.h"
#include "platform/error.h"

namespace parlix {

// Bounds that every decoder checks against the image header before it
// allocates anything, so that a small file declaring a huge picture cannot
// exhaust memory. The default lies well above the largest phone cameras
// (200 megapixels) and WebP's own maximum (16383 x 16383). A decoder that
// passes this check then reserves the memory it will hold for the picture in
// the budget, when there is one, before allocating it.
//
// A decoder that must hold the whole picture (WebP, interlaced PNG, HEIC, a
// progressive JPEG's coefficients) needs memory in proportion to its pixels;
// one recompression may hold at most maxHeldBytes, so that one picture never
// takes more than half of the process budget and a laptop with little memory
// keeps room. A bigger one is refused before anything is allocated, and the
// upload is stored as it came. Baseline JPEG and non-interlaced PNG are
// decoded a band of rows at a time and stay far below the bound at any size
// the pixel limit allows.
struct DecodeLimits {
  static constexpr uint64_t kDefaultMaxPixels = uint64_t{1} << 28;
  static constexpr uint64_t kDefaultMaxHeldBytes = uint64_t{512} << 20;
  uint64_t maxPixels = kDefaultMaxPixels;
  uint64_t maxHeldBytes = kDefaultMaxHeldBytes;
  DecodeBudget* budget = nullptr;  // none: only maxPixels and maxHeldBytes apply
};

// Fails when width x height exceeds the limits or is zero.
Status checkDimensions(uint64_t width, uint64_t height, const DecodeLimits& limits);

// Reserves bytes in the limits' budget (an empty grant when there is none).
// Fails at once when bytes exceed the limits' maxHeldBytes.
Result<DecodeBudget::Grant> reserveDecodeMemory(const DecodeLimits& limits, uint64_t bytes);

// A picture of width x height pixels, rowBytes bytes per row, rows stored top
// to bottom without padding between them. The meaning of the samples (channel
// count, bit depth, palette) belongs to whoever filled the buffer. The memory
// is left uninitialised on allocation: decoders overwrite every row.
class ImageBuffer {
 public:
  ImageBuffer() = default;

  // Allocates the rows; fails on overflow or when memory is short.
  Status allocate(uint32_t width, uint32_t height, size_t rowBytes);
  // Gives back memory beyond the first newRowBytes * height bytes after the
  // rows were packed more tightly in place (for example RGBA to RGB).
  void shrinkRows(size_t newRowBytes);

  [[nodiscard]] uint32_t width() const { return width_; }
  [[nodiscard]] uint32_t height() const { return height_; }
  [[nodiscard]] size_t rowBytes() const { return rowBytes_; }
  [[nodiscard]] bool empty() const { return !data_; }
  uint8_t* row(uint32_t y) { return data_.get() + y * rowBytes_; }
  [[nodiscard]] const uint8_t* row(uint32_t y) const { return data_.get() + y * rowBytes_; }
  uint8_t* data() { return data_.get(); }
  [[nodiscard]] const uint8_t* data() const { return data_.get(); }

 private:
  struct Free {
    void operator()(uint8_t* p) const { std::free(p); }  // NOLINT(cppcoreguidelines-no-malloc)
  };
  std::unique_ptr<uint8_t, Free> data_;
  uint32_t width_ = 0;
  uint32_t height_ = 0;
  size_t rowBytes_ = 0;
};

// Eight-bit greyscale (1 channel) or RGB (3 channels) pixels: what the JPEG
// encoder takes and what the JPEG and WebP decoders give.
struct Image8 {
  ImageBuffer pixels;
  int channels = 3;
};

}  // namespace parlix
