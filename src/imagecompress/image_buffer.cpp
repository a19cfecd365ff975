/*
 * Checks a picture's size and memory needs against DecodeLimits, and allocates an ImageBuffer's
 * malloc block, which shrinkRows can later cut down with realloc.
 */
#include "imagecompress/image_buffer.h"

#include <fmt/format.h>

#include <cstdlib>
#include <limits>

namespace parlix {

Status checkDimensions(uint64_t width, uint64_t height, const DecodeLimits& limits) {
  if (width == 0 || height == 0) return Error(fmt::format("invalid image size {}x{}", width, height));
  // Dividing instead of multiplying cannot overflow: with the default of 2^28 pixels and a height
  // of 16384, any width above 16384 is refused.
  if (width > limits.maxPixels / height) {
    return Error(fmt::format("image of {}x{} pixels exceeds the limit of {} pixels", width, height, limits.maxPixels));
  }
  return {};
}

Result<DecodeBudget::Grant> reserveDecodeMemory(const DecodeLimits& limits, uint64_t bytes) {
  if (bytes > limits.maxHeldBytes) {
    // The size is rounded up to whole MiB, so 600 MiB plus one byte is reported as 601.
    return Error(fmt::format("the picture needs {} MiB at once, more than the {} MiB one recompression may take",
                             (bytes + (1U << 20) - 1) >> 20, limits.maxHeldBytes >> 20));
  }
  if (limits.budget == nullptr) return DecodeBudget::Grant{};
  return limits.budget->reserve(bytes);
}

Status ImageBuffer::allocate(uint32_t width, uint32_t height, size_t rowBytes) {
  data_.reset();
  if (rowBytes != 0 && height > std::numeric_limits<size_t>::max() / rowBytes) {
    return Error("image buffer size overflows");
  }
  size_t size = rowBytes * height;
  // NOLINTNEXTLINE(cppcoreguidelines-no-malloc): realloc-able block, see shrinkRows
  auto* p = static_cast<uint8_t*>(std::malloc(size == 0 ? 1 : size));
  if (p == nullptr) return Error(fmt::format("out of memory for a {}x{} image", width, height));
  data_.reset(p);
  width_ = width;
  height_ = height;
  rowBytes_ = rowBytes;
  return {};
}

void ImageBuffer::shrinkRows(size_t newRowBytes) {
  if (newRowBytes >= rowBytes_ || !data_) return;
  rowBytes_ = newRowBytes;
  size_t size = rowBytes_ * height_;
  // NOLINTNEXTLINE(cppcoreguidelines-no-malloc)
  if (auto* p = static_cast<uint8_t*>(std::realloc(data_.get(), size == 0 ? 1 : size))) {
    (void)data_.release();
    data_.reset(p);
  }
}

}  // namespace parlix
