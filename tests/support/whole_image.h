#pragma once
// Whole-file forms of the recompression, for tests, fuzzing and benchmarks:
// the input and output held in memory. The program itself streams (see
// recompressImage); these are built on the same streaming code.

#include <cstdint>
#include <string>
#include <string_view>

#include "imagecompress/image_buffer.h"
#include "imagecompress/photo_metadata.h"
#include "imagecompress/png_codec.h"
#include "platform/error.h"

namespace parlix::test {

// The outcome of one recompression.
struct CompressResult {
  std::string data;       // the bytes to store: the re-encoded image or the unchanged input
  std::string extension;  // ".jpg" or ".png" after re-encoding, else the name's lower-cased extension ("" if none)
  bool didCompress = false;
  int64_t originalSize = 0;  // length of the input
  int64_t newSize = 0;       // length of data when re-encoded; originalSize when kept; 0 when not eligible
};

// Recompresses data held in memory, deciding by the extension of name alone,
// with the store's rule: the output replaces the input when smaller or when
// the format changes. A name of no image format gives the input back with
// newSize 0. When a JPEG or PNG does not get smaller, logs "Compression did
// not reduce size for <name> (<new> >= <old>), keeping original" as the
// store does and gives the input back. Errors as recompressImage's.
Result<CompressResult> compressImage(std::string_view data, std::string_view name, int64_t quality);
// The same with explicit decoder limits.
Result<CompressResult> compressImage(std::string_view data, std::string_view name, int64_t quality,
                                     const DecodeLimits& limits);

// Encodes a whole picture as JPEG.
Result<std::string> encodeJpeg(const Image8& image, int quality, const PhotoMetadata& metadata = {});

// A whole PNG image.
struct PngImage {
  PngFormat format;
  ImageBuffer pixels;  // rows of format.rowBytes() bytes, de-interlaced
};

// Decodes and encodes a whole PNG.
Result<PngImage> decodePng(std::string_view data, const DecodeLimits& limits);
Result<std::string> encodePng(const PngImage& image);

}  // namespace parlix::test
