#pragma once
// JPEG decoding and encoding on libjpeg-turbo's libjpeg API, a band of rows
// at a time, so that a decoder can feed an encoder without the whole picture
// in memory.
//
// Every file written here has the same shape: baseline sequential JPEG with
// 8-bit samples; Y, Cb, Cr with 4:2:0 chroma subsampling (component ids 1,
// 2, 3; quantisation table 0 for luma, 1 for chroma), or one component for
// greyscale; the quantisation tables of ITU-T T.81 Annex K scaled by quality
// the IJG way (5000/q below 50, 200 - 2q from 50 up, clamped to 1..255); the
// standard's example Huffman tables; and no comments and no application
// segments but those that carry the photo's orientation and colour profile
// when it has them: SOI, [APP1 "Exif" with the Orientation tag alone when it
// is not 1], [APP2 "ICC_PROFILE" chunks in order], DQT, SOF0, DHT, SOS,
// entropy-coded data, EOI.
//
// The decoder reads its input from a ByteReader as it goes and the encoder
// hands its output to a ByteSink as it goes, so neither file is held whole.
//
// libjpeg reports fatal errors through a callback that must not return; here
// it jumps back (longjmp) into the member function that made the call. Those
// functions keep only plain data in the frames the jump crosses. Nothing is
// printed.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "imagecompress/byte_sink.h"
#include "imagecompress/decode_budget.h"
#include "imagecompress/image_buffer.h"
#include "imagecompress/photo_metadata.h"
#include "imagecompress/ycbcr_planes.h"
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

// Writes a JPEG of the shape above from rows of 8-bit greyscale or RGB.
class JpegEncoder {
 public:
  // quality 1..100; out must stay alive as long as the encoder. metadata:
  // the orientation and profile to write.
  static Result<std::unique_ptr<JpegEncoder>> create(uint32_t width, uint32_t height, int channels, int quality,
                                                     ByteSink& out, const PhotoMetadata& metadata = {});
  ~JpegEncoder();
  JpegEncoder(const JpegEncoder&) = delete;
  JpegEncoder& operator=(const JpegEncoder&) = delete;

  // Takes the next count rows, width * channels bytes each, back to back.
  Status writeRows(const uint8_t* rows, uint32_t count);
  // An encoder that takes the whole picture as planes, through writePlanes
  // (not writeRows). The samples go into the file as they are: no colour
  // conversion, no chroma resampling.
  static Result<std::unique_ptr<JpegEncoder>> createForPlanes(uint32_t width, uint32_t height, int quality,
                                                              ByteSink& out, const PhotoMetadata& metadata = {});
  // All rows of an encoder made by createForPlanes; the planes' size must be
  // the encoder's.
  Status writePlanes(const YCbCrPlanes& planes);
  // After the last row: completes the file.
  Status finish();

  struct State;

 private:
  explicit JpegEncoder(std::unique_ptr<State> state);
  static Result<std::unique_ptr<JpegEncoder>> createEncoder(uint32_t width, uint32_t height, int channels, int quality,
                                                            ByteSink& out, const PhotoMetadata& metadata, bool planes);
  std::unique_ptr<State> s_;
};

// Encodes a whole picture.
Result<std::string> encodeJpeg(const Image8& image, int quality, const PhotoMetadata& metadata = {});

}  // namespace parlix
