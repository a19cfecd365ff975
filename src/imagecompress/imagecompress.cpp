#include "imagecompress/imagecompress.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "imagecompress/heic_decode.h"
#include "imagecompress/jpeg_codec.h"
#include "imagecompress/png_codec.h"
#include "imagecompress/row_pipe.h"
#include "imagecompress/view_reader.h"
#include "imagecompress/webp_decode.h"
#include "platform/log.h"

namespace parlix {
namespace {

constexpr int kDefaultQuality = 80;

int settleQuality(int64_t quality) {
  return quality >= 1 && quality <= 100 ? static_cast<int>(quality) : kDefaultQuality;
}

Error decodeError(std::string_view extension, const Error& cause) {
  return cause.wrap(fmt::format("failed to decode {} image", extension));
}

Error encodeError(const Error& cause) { return cause.wrap("failed to encode image"); }

template <size_t N>
bool listed(const std::array<std::string_view, N>& list, std::string_view ext) {
  return std::find(list.begin(), list.end(), ext) != list.end();
}

// Streams the rows of an opened source into an encoder, decoding on a second
// thread while this one encodes, then completes the output.
template <class Source, class Encoder>
Status streamRows(Source& source, Encoder& encoder, uint32_t height, size_t rowBytes, std::string_view extension) {
  PipeOutcome outcome = pipeRows(
      height, rowBytes, [&](uint8_t* dst, uint32_t maxRows) { return source.readRows(dst, maxRows); },
      [&](const uint8_t* rows, uint32_t count) { return encoder.writeRows(rows, count); });
  if (!outcome.produced.ok()) return decodeError(extension, outcome.produced.error());
  if (!outcome.consumed.ok()) return encodeError(outcome.consumed.error());
  if (Status st = encoder.finish(); !st.ok()) return encodeError(st.error());
  return {};
}

Status reencodeJpeg(ByteReader& in, ByteSink& out, std::string_view extension, int quality,
                    const DecodeLimits& limits) {
  auto source = JpegSource::open(in, limits);
  if (!source) return decodeError(extension, source.error());
  JpegSource& src = **source;
  auto encoder = JpegEncoder::create(src.width(), src.height(), src.channels(), quality, out, src.metadata());
  if (!encoder) return encodeError(encoder.error());
  return streamRows(src, **encoder, src.height(), src.rowBytes(), extension);
}

Status reencodePng(ByteReader& in, ByteSink& out, std::string_view extension, const DecodeLimits& limits) {
  auto source = PngSource::open(in, limits);
  if (!source) return decodeError(extension, source.error());
  const PngFormat& format = (*source)->format();
  auto encoder = PngEncoder::create(format, out);
  if (!encoder) return encodeError(encoder.error());
  return streamRows(**source, **encoder, format.height, format.rowBytes(), extension);
}

Status reencodeWebp(ByteReader& in, ByteSink& out, std::string_view extension, int quality,
                    const DecodeLimits& limits) {
  PhotoMetadata metadata;
  auto pixels = decodeWebp(in, limits, &metadata);
  if (!pixels) return decodeError(extension, pixels.error());
  const ImageBuffer& px = pixels->pixels;
  auto encoder = JpegEncoder::create(px.width(), px.height(), pixels->channels, quality, out, metadata);
  if (!encoder) return encodeError(encoder.error());
  if (Status st = (*encoder)->writeRows(px.data(), px.height()); !st.ok()) return encodeError(st.error());
  if (Status st = (*encoder)->finish(); !st.ok()) return encodeError(st.error());
  return {};
}

Status convertHeic(ByteReader& in, ByteSink& out, std::string_view extension, int quality, const DecodeLimits& limits) {
  auto picture = decodeHeic(in, limits);
  if (!picture) return decodeError(extension, picture.error());
  const HeicPicture& pic = **picture;
  if (const YCbCrPlanes* planes = pic.planes()) {
    auto encoder = JpegEncoder::createForPlanes(pic.width(), pic.height(), quality, out, pic.metadata());
    if (!encoder) return encodeError(encoder.error());
    if (Status st = (*encoder)->writePlanes(*planes); !st.ok()) return encodeError(st.error());
    if (Status st = (*encoder)->finish(); !st.ok()) return encodeError(st.error());
    return {};
  }
  auto encoder = JpegEncoder::create(pic.width(), pic.height(), 3, quality, out, pic.metadata());
  if (!encoder) return encodeError(encoder.error());
  if (const uint8_t* rows = pic.packedRows()) {
    if (Status st = (*encoder)->writeRows(rows, pic.height()); !st.ok()) return encodeError(st.error());
  } else {
    constexpr uint32_t kBandRows = 16;
    std::vector<uint8_t> band(size_t{pic.width()} * 3 * kBandRows);
    for (uint32_t y = 0; y < pic.height(); y += kBandRows) {
      uint32_t rows = std::min(kBandRows, pic.height() - y);
      pic.copyRows(y, rows, band.data());
      if (Status st = (*encoder)->writeRows(band.data(), rows); !st.ok()) return encodeError(st.error());
    }
  }
  if (Status st = (*encoder)->finish(); !st.ok()) return encodeError(st.error());
  return {};
}

}  // namespace

std::string lowerExtension(std::string_view name) {
  for (size_t i = name.size(); i > 0; i--) {
    char c = name[i - 1];
    if (c == '/' || c == '\\') return {};
    if (c == '.') {
      std::string ext(name.substr(i - 1));
      std::transform(ext.begin(), ext.end(), ext.begin(),
                     [](char ch) { return ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch; });
      return ext;
    }
  }
  return {};
}

bool isCompressibleImage(std::string_view name) { return listed(kCompressibleExtensions, lowerExtension(name)); }

bool isHeicImage(std::string_view name) { return listed(kHeicExtensions, lowerExtension(name)); }

Result<Reencoded> recompressImage(ByteReader& in, ByteSink& out, std::string_view name, int64_t quality,
                                  const DecodeLimits& limits) {
  std::string ext = lowerExtension(name);
  int q = settleQuality(quality);
  Status st;
  Reencoded done{".jpg", true};
  if (ext == ".png") {
    st = reencodePng(in, out, ext, limits);
    done = {".png", false};
  } else if (ext == ".jpg" || ext == ".jpeg") {
    st = reencodeJpeg(in, out, ext, q, limits);
    done.formatChanged = false;
  } else if (ext == ".webp") {
    st = reencodeWebp(in, out, ext, q, limits);
  } else if (listed(kHeicExtensions, ext)) {
    st = convertHeic(in, out, ext, q, limits);
  } else {
    return Error("not a recompressible image");
  }
  if (!st.ok()) return st.error();
  return done;
}

Result<CompressResult> compressImage(std::string_view data, std::string_view name, int64_t quality) {
  return compressImage(data, name, quality, DecodeLimits{});
}

Result<CompressResult> compressImage(std::string_view data, std::string_view name, int64_t quality,
                                     const DecodeLimits& limits) {
  std::string ext = lowerExtension(name);
  auto inputSize = static_cast<int64_t>(data.size());
  if (!listed(kCompressibleExtensions, ext) && !listed(kHeicExtensions, ext)) {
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
  if (newSize < inputSize || done->formatChanged) {
    return CompressResult{std::move(encoded), done->extension, true, inputSize, newSize};
  }
  logf("Compression did not reduce size for {} ({} >= {}), keeping original", name, newSize, inputSize);
  std::string{}.swap(encoded);  // release the larger re-encoding before copying the input
  return CompressResult{std::string(data), std::move(ext), false, inputSize, inputSize};
}

}  // namespace parlix
