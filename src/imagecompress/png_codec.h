#pragma once
// PNG decoding and encoding on libpng, a band of rows at a time, keeping the
// pixels in the file's own format: colour type (greyscale, RGB, palette, each
// with or without alpha) and bit depth (1 to 16), palette and transparency
// data. Re-encoding therefore never changes a pixel.
//
// Output: non-interlaced, deflate level 9, and only the chunks IHDR, iCCP,
// PLTE and tRNS where the image has them, IDAT and IEND. Every other chunk of
// the source (text, time, gamma, EXIF, animation) is skipped unread; the
// colour profile (iCCP) is the one piece of metadata carried over. The input
// comes from a ByteReader and the output goes to a ByteSink as they are
// needed. libpng's errors jump back into the member function that called it.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "imagecompress/byte_sink.h"
#include "imagecompress/image_buffer.h"
#include "platform/byte_reader.h"
#include "platform/error.h"

namespace parlix {

// Everything about a PNG image but its pixels.
struct PngFormat {
  uint32_t width = 0;
  uint32_t height = 0;
  int colorType = 0;  // PNG_COLOR_TYPE_*
  int bitDepth = 8;
  struct Rgb {
    uint8_t r, g, b;
  };
  std::vector<Rgb> palette;           // PLTE entries (palette images)
  std::vector<uint8_t> paletteAlpha;  // tRNS of a palette image: alpha per entry
  bool hasColorKey = false;           // tRNS of a greyscale or RGB image
  uint16_t keyGray = 0, keyRed = 0, keyGreen = 0, keyBlue = 0;
  std::string iccName;  // the iCCP chunk: the profile's name and the profile
  std::string icc;      // (uncompressed), "" when there is none

  // Bytes per row: samples packed big-endian, several pixels per byte below
  // 8 bits, unused bits at the end of a row zero.
  [[nodiscard]] size_t rowBytes() const;
};

// The main image of a PNG file. Anything libpng rejects is an error,
// including image data that ends early. An interlaced image is decoded whole,
// and the memory for it is reserved in the limits' budget on opening.
class PngSource {
 public:
  // in must stay alive as long as the source; it is read as decoding goes.
  static Result<std::unique_ptr<PngSource>> open(ByteReader& in, const DecodeLimits& limits);
  // data must stay alive and unchanged as long as the source.
  static Result<std::unique_ptr<PngSource>> open(std::string_view data, const DecodeLimits& limits);
  ~PngSource();
  PngSource(const PngSource&) = delete;
  PngSource& operator=(const PngSource&) = delete;

  [[nodiscard]] const PngFormat& format() const;

  // Decodes the next rows, at most maxRows, into dst (format().rowBytes()
  // apart) and returns how many; at least one while rows remain. An
  // interlaced file is decoded whole on the first call.
  Result<uint32_t> readRows(uint8_t* dst, uint32_t maxRows);

  struct State;

 private:
  explicit PngSource(std::unique_ptr<State> state);
  std::unique_ptr<State> s_;
};

class PngEncoder {
 public:
  // out must stay alive as long as the encoder.
  static Result<std::unique_ptr<PngEncoder>> create(const PngFormat& format, ByteSink& out);
  ~PngEncoder();
  PngEncoder(const PngEncoder&) = delete;
  PngEncoder& operator=(const PngEncoder&) = delete;

  // Takes the next count rows, format.rowBytes() each, back to back.
  Status writeRows(const uint8_t* rows, uint32_t count);
  // After the last row: completes the file.
  Status finish();

  struct State;

 private:
  explicit PngEncoder(std::unique_ptr<State> state);
  std::unique_ptr<State> s_;
};

}  // namespace parlix
