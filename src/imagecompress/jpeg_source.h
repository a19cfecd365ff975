#pragma once
// JPEG decoding on libjpeg-turbo's libjpeg API, a band of rows at a time, so
// that a decoder can feed an encoder without the whole picture in memory.
// The input is read from a ByteReader as decoding goes, so the file is never
// held whole.

#include <cstdint>
#include <memory>
#include <string_view>

#include "imagecompress/decode_budget.h"
#include "imagecompress/image_buffer.h"
#include "imagecompress/photo_metadata.h"
#include "platform/byte_reader.h"
#include "platform/error.h"

namespace parlix {

// A JPEG file being decoded. Opening reads the headers; rows then come out
// top to bottom as 8-bit greyscale (one channel) for a greyscale file, or RGB
// for YCbCr, RGB, CMYK and YCCK files (Adobe's inverted CMYK is recognised by
// its marker). Baseline, progressive and arithmetic-coded files are read.
// Image data that is missing or corrupt is an error, not a grey patch. The
// memory the decoder will hold is reserved in the limits' budget on opening.
class JpegSource {
 public:
  // in must stay alive as long as the source; it is read as decoding goes.
  static Result<std::unique_ptr<JpegSource>> open(ByteReader& in, const DecodeLimits& limits);
  // data must stay alive and unchanged as long as the source.
  static Result<std::unique_ptr<JpegSource>> open(std::string_view data, const DecodeLimits& limits);
  ~JpegSource();
  JpegSource(const JpegSource&) = delete;
  JpegSource& operator=(const JpegSource&) = delete;

  [[nodiscard]] uint32_t width() const;
  [[nodiscard]] uint32_t height() const;
  [[nodiscard]] int channels() const;  // 1 or 3
  [[nodiscard]] size_t rowBytes() const { return size_t{width()} * channels(); }
  // The orientation of the first APP1 "Exif" segment and the profile of the
  // APP2 "ICC_PROFILE" chunks before the first scan.
  [[nodiscard]] PhotoMetadata metadata() const;

  // Decodes the next rows, at most maxRows, into dst (rowBytes() apart) and
  // returns how many; at least one while rows remain. After the last row the
  // rest of the file up to its end marker is checked.
  Result<uint32_t> readRows(uint8_t* dst, uint32_t maxRows);

  // All rows at once.
  Result<Image8> decodePixels();

  struct State;

 private:
  explicit JpegSource(std::unique_ptr<State> state);
  std::unique_ptr<State> s_;
};

}  // namespace parlix
