#pragma once
// JPEG decoding and encoding on libjpeg-turbo's libjpeg API.
//
// Every file written here has the same shape: baseline sequential JPEG with
// 8-bit samples; Y, Cb, Cr with 4:2:0 chroma subsampling (component ids 1,
// 2, 3; quantisation tables 0 for luma and 1 for chroma), or a single
// component for greyscale; the quantisation tables of ITU-T T.81 Annex K
// scaled by quality the IJG way (5000/q below 50, 200 - 2q from 50 up,
// clamped to 1..255); the standard's example Huffman tables; and no
// application segments or comments: SOI, DQT, SOF0, DHT, SOS, data, EOI.
//
// libjpeg reports fatal errors through a callback that must not return; here
// it jumps back (longjmp) into the codec function that made the call, which
// keeps only plain data in the frames it jumps across. Nothing is printed.

#include <memory>
#include <string>
#include <string_view>

#include "imagecompress/image_buffer.h"
#include "platform/error.h"

namespace parlix {

// A JPEG file being read. Opening reads the headers; the image itself is
// then decoded either to pixels or to its quantised DCT coefficients.
// Corrupt or truncated entropy-coded data is an error, not a grey patch.
class JpegSource {
 public:
  // data must stay alive and unchanged as long as the source.
  static Result<std::unique_ptr<JpegSource>> open(std::string_view data, const DecodeLimits& limits);
  ~JpegSource();
  JpegSource(const JpegSource&) = delete;
  JpegSource& operator=(const JpegSource&) = delete;

  [[nodiscard]] uint32_t width() const;
  [[nodiscard]] uint32_t height() const;

  // True when the image can be re-encoded without leaving the DCT domain:
  // 8-bit greyscale, or 8-bit YCbCr with 2x2, 1x1, 1x1 sampling.
  [[nodiscard]] bool requantisable() const;

  // Decodes to 8-bit pixels: greyscale stays one channel; YCbCr, RGB, CMYK
  // and YCCK become RGB (Adobe's inverted CMYK is recognised by its marker).
  // Call at most once, and not after readCoefficients.
  Result<Image8> decodePixels();

  // Reads the quantised coefficients for encodeJpegRequantised. Call at most
  // once, only when requantisable(), and not after decodePixels.
  Status readCoefficients();

  struct State;

 private:
  explicit JpegSource(std::unique_ptr<State> state);
  std::unique_ptr<State> s_;
  friend Result<std::string> encodeJpegRequantised(JpegSource& source, int quality);
};

// Encodes 8-bit greyscale or RGB pixels; quality 1..100.
Result<std::string> encodeJpeg(const Image8& image, int quality);

// Writes the coefficients that source.readCoefficients() read, each
// requantised from the source's table to the new one (rounded to nearest),
// skipping the inverse and forward transforms, colour conversion and
// resampling that a trip through pixels would take. The result has exactly
// the shape described above; its pixels differ from encodeJpeg's output on
// the decoded source only by rounding.
Result<std::string> encodeJpegRequantised(JpegSource& source, int quality);

}  // namespace parlix
