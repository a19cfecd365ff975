#pragma once
// PNG decoding and encoding on libpng, keeping the pixels in the file's own
// format: the colour type (greyscale, RGB, palette, each with or without
// alpha) and bit depth (1 to 16) of the source, its palette and its
// transparency data. Re-encoding therefore never changes a pixel.
//
// Output: non-interlaced, deflate level 9, and only the chunks IHDR, PLTE
// and tRNS where the image has them, IDAT and IEND. Every other chunk of the
// source (text, time, gamma, colour profile, EXIF, animation) is dropped
// unread. libpng's errors jump back into the function that called it.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "imagecompress/image_buffer.h"
#include "platform/error.h"

namespace parlix {

struct PngImage {
  // Rows exactly as PNG lays them out, de-interlaced: samples packed
  // big-endian, several pixels per byte below 8 bits.
  ImageBuffer pixels;
  int colorType = 0;  // PNG_COLOR_TYPE_*
  int bitDepth = 8;
  struct Rgb {
    uint8_t r, g, b;
  };
  std::vector<Rgb> palette;           // PLTE entries (palette images)
  std::vector<uint8_t> paletteAlpha;  // tRNS of a palette image: alpha per entry
  bool hasColorKey = false;           // tRNS of a greyscale or RGB image
  uint16_t keyGray = 0, keyRed = 0, keyGreen = 0, keyBlue = 0;
};

// The main image of a PNG file. An error for anything libpng rejects,
// including image data that ends early.
Result<PngImage> decodePng(std::string_view data, const DecodeLimits& limits);

// Encodes at deflate level 9 with libpng's adaptive row filters.
Result<std::string> encodePng(const PngImage& image);

}  // namespace parlix
