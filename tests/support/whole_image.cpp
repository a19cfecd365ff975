/*
 * Runs the streaming codecs over buffers held in memory: a ViewReader supplies the input and a
 * StringSink appends the output to a std::string. compressImage decides eligibility by the
 * extension, recompresses, and keeps the result only when it is smaller or changes format. The
 * encode and decode helpers drive an encoder or a PngSource over every row, returning the first
 * error they meet.
 */
#include "support/whole_image.h"

#include <utility>

#include "imagecompress/imagecompress.h"
#include "imagecompress/jpeg_encoder.h"
#include "imagecompress/view_reader.h"
#include "platform/log.h"

namespace parlix::test {

Result<CompressResult> compressImage(std::string_view data, std::string_view name, int64_t quality) {
  return compressImage(data, name, quality, DecodeLimits{});
}

Result<CompressResult> compressImage(std::string_view data, std::string_view name, int64_t quality,
                                     const DecodeLimits& limits) {
  std::string ext = lowerExtension(name);
  auto inputSize = static_cast<int64_t>(data.size());
  if (imageFormatOfExtension(ext) == nullptr) {
    return CompressResult{std::string(data), std::move(ext), false, inputSize, 0};
  }

  std::string encoded;
  // Pages of the reserve that are never written are never touched.
  encoded.reserve(data.size() + data.size() / 8);
  StringSink sink(encoded);
  ViewReader reader(data);
  auto done = recompressImage(reader, sink, name, quality, limits);
  if (!done) return done.error();

  auto newSize = static_cast<int64_t>(encoded.size());
  // A format change is kept even when larger. Otherwise an input of 1000 bytes is replaced by 900
  // and kept when the output is 1000 or more.
  if (newSize < inputSize || done->formatChanged) {
    return CompressResult{std::move(encoded), done->extension, true, inputSize, newSize};
  }
  logf("Compression did not reduce size for {} ({} >= {}), keeping original", name, newSize, inputSize);
  std::string{}.swap(encoded);  // release the larger re-encoding before copying the input
  return CompressResult{std::string(data), std::move(ext), false, inputSize, inputSize};
}

Result<std::string> encodeJpeg(const Image8& image, int quality, const PhotoMetadata& metadata) {
  const ImageBuffer& px = image.pixels;
  if (px.empty()) return Error("no pixels to encode");
  // writeRows receives every row from one pointer, so rows must be packed without padding: width
  // 100 with 3 channels needs exactly 300 row bytes.
  if (px.rowBytes() != size_t{px.width()} * image.channels) return Error("unexpected row layout");
  std::string out;
  // About two bits per pixel at everyday qualities; the output grows if not.
  out.reserve(size_t{px.width()} * px.height() / 4);
  StringSink sink(out);
  auto encoder = JpegEncoder::create(px.width(), px.height(), image.channels, quality, sink, metadata);
  if (!encoder) return encoder.error();
  if (Status st = (*encoder)->writeRows(px.data(), px.height()); !st.ok()) return st.error();
  if (Status st = (*encoder)->finish(); !st.ok()) return st.error();
  return out;
}

Result<PngImage> decodePng(std::string_view data, const DecodeLimits& limits) {
  auto source = PngSource::open(data, limits);
  if (!source) return source.error();
  PngImage image;
  image.format = (*source)->format();
  if (Status st = image.pixels.allocate(image.format.width, image.format.height, image.format.rowBytes()); !st.ok())
    return st.error();
  // readRows may deliver fewer rows than asked for, so y advances by the count actually read until
  // all rows of the height are filled.
  for (uint32_t y = 0; y < image.format.height;) {
    auto n = (*source)->readRows(image.pixels.row(y), image.format.height - y);
    if (!n) return n.error();
    y += *n;
  }
  return image;
}

Result<std::string> encodePng(const PngImage& image) {
  if (image.pixels.empty()) return Error("no pixels to encode");
  std::string out;
  StringSink sink(out);
  auto encoder = PngEncoder::create(image.format, sink);
  if (!encoder) return encoder.error();
  if (Status st = (*encoder)->writeRows(image.pixels.data(), image.format.height); !st.ok()) return st.error();
  if (Status st = (*encoder)->finish(); !st.ok()) return st.error();
  return out;
}

}  // namespace parlix::test
