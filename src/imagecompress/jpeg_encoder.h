#pragma once
// JPEG encoding on libjpeg-turbo's libjpeg API, a band of rows at a time, the
// output handed to a ByteSink as it is encoded, so the file is never held
// whole.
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

#include <cstdint>
#include <memory>

#include "imagecompress/byte_sink.h"
#include "imagecompress/photo_metadata.h"
#include "imagecompress/ycbcr_planes.h"
#include "platform/error.h"

namespace parlix {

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

}  // namespace parlix
