/*
 * Maps each supported extension to the function that re-encodes it, and runs those functions. JPEG
 * and PNG are piped: a source decodes bands of rows on a second thread while the calling thread
 * hands them to the encoder. WebP is decoded whole and written in one call. HEIC reaches the JPEG
 * encoder either as ready planes or as RGB rows, passed packed or copied a band at a time.
 */
#include "imagecompress/image_formats.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <vector>

#include "imagecompress/heic_decode.h"
#include "imagecompress/jpeg_encoder.h"
#include "imagecompress/jpeg_source.h"
#include "imagecompress/png_codec.h"
#include "imagecompress/row_pipe.h"
#include "imagecompress/webp_decode.h"

namespace parlix {
namespace {

// Prefixes the cause with the upload's extension, giving the "failed to decode .png image: ..."
// text that callers are promised.
Error decodeError(std::string_view extension, const Error& cause) {
  return cause.wrap(fmt::format("failed to decode {} image", extension));
}

Error encodeError(const Error& cause) { return cause.wrap("failed to encode image"); }

// Streams the rows of an opened source into an encoder, decoding on a second
// thread while this one encodes, then completes the output.
template <class Source, class Encoder>
Status streamRows(Source& source, Encoder& encoder, uint32_t height, size_t rowBytes, std::string_view extension) {
  PipeOutcome outcome = pipeRows(
      height, rowBytes, [&](uint8_t* dst, uint32_t maxRows) { return source.readRows(dst, maxRows); },
      [&](const uint8_t* rows, uint32_t count) { return encoder.writeRows(rows, count); });
  // The decoding side's failure is checked first, so it is the one reported when both sides report
  // one.
  if (!outcome.produced.ok()) return decodeError(extension, outcome.produced.error());
  if (!outcome.consumed.ok()) return encodeError(outcome.consumed.error());
  // finish runs only after every row went through on both sides, and it completes the output file.
  if (Status st = encoder.finish(); !st.ok()) return encodeError(st.error());
  return {};
}

// ---- How each format is re-encoded ----------------------------------------------

Status reencodeJpeg(ByteReader& in, ByteSink& out, std::string_view extension, int quality,
                    const DecodeLimits& limits) {
  auto source = JpegSource::open(in, limits);
  if (!source) return decodeError(extension, source.error());
  JpegSource& src = **source;
  // The encoder takes the source's channel count and the metadata the source kept.
  auto encoder = JpegEncoder::create(src.width(), src.height(), src.channels(), quality, out, src.metadata());
  if (!encoder) return encodeError(encoder.error());
  return streamRows(src, **encoder, src.height(), src.rowBytes(), extension);
}

Status reencodePng(ByteReader& in, ByteSink& out, std::string_view extension, int /*quality*/,
                   const DecodeLimits& limits) {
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
  // The whole decoded picture goes to the encoder in a single call of height rows.
  if (Status st = (*encoder)->writeRows(px.data(), px.height()); !st.ok()) return encodeError(st.error());
  if (Status st = (*encoder)->finish(); !st.ok()) return encodeError(st.error());
  return {};
}

Status convertHeic(ByteReader& in, ByteSink& out, std::string_view extension, int quality, const DecodeLimits& limits) {
  auto picture = decodeHeic(in, limits);
  if (!picture) return decodeError(extension, picture.error());
  const HeicPicture& pic = **picture;
  // Planes are given only when the picture needs no colour conversion for JPEG; they then go to
  // the encoder with no RGB pass.
  if (const YCbCrPlanes* planes = pic.planes()) {
    auto encoder = JpegEncoder::createForPlanes(pic.width(), pic.height(), quality, out, pic.metadata());
    if (!encoder) return encodeError(encoder.error());
    if (Status st = (*encoder)->writePlanes(*planes); !st.ok()) return encodeError(st.error());
    if (Status st = (*encoder)->finish(); !st.ok()) return encodeError(st.error());
    return {};
  }
  auto encoder = JpegEncoder::create(pic.width(), pic.height(), 3, quality, out, pic.metadata());
  if (!encoder) return encodeError(encoder.error());
  // Packed rows are passed straight through; otherwise a buffer of 16 rows is refilled from the
  // picture.
  if (const uint8_t* rows = pic.packedRows()) {
    if (Status st = (*encoder)->writeRows(rows, pic.height()); !st.ok()) return encodeError(st.error());
  } else {
    constexpr uint32_t kBandRows = 16;
    std::vector<uint8_t> band(size_t{pic.width()} * 3 * kBandRows);
    for (uint32_t y = 0; y < pic.height(); y += kBandRows) {
      // The last band may be shorter: a height of 100 gives bands at 0, 16, ..., 96, and the last
      // holds 4 rows.
      uint32_t rows = std::min(kBandRows, pic.height() - y);
      pic.copyRows(y, rows, band.data());
      if (Status st = (*encoder)->writeRows(band.data(), rows); !st.ok()) return encodeError(st.error());
    }
  }
  if (Status st = (*encoder)->finish(); !st.ok()) return encodeError(st.error());
  return {};
}

// ---- The formats ------------------------------------------------------------------

constexpr std::array<std::string_view, 2> kJpegExtensions{".jpg", ".jpeg"};
constexpr std::array<std::string_view, 1> kPngExtensions{".png"};
constexpr std::array<std::string_view, 1> kWebpExtensions{".webp"};
constexpr std::array<std::string_view, 2> kHeicExtensions{".heic", ".heif"};

// JPEG and PNG are encoded again in their own format, so the result is kept
// only when it is smaller; WebP and HEIC become JPEG, which every phone and
// computer shows.
constexpr std::array kFormats{
    ImageFormat{"JPEG", kJpegExtensions, FormatSetting::CompressImages, reencodeJpeg, ".jpg", false},
    ImageFormat{"PNG", kPngExtensions, FormatSetting::CompressImages, reencodePng, ".png", false},
    ImageFormat{"WebP", kWebpExtensions, FormatSetting::CompressImages, reencodeWebp, ".jpg", true},
    ImageFormat{"HEIC", kHeicExtensions, FormatSetting::ConvertHeic, convertHeic, ".jpg", true},
};

}  // namespace

std::span<const ImageFormat> imageFormats() { return kFormats; }

const ImageFormat* imageFormatOfExtension(std::string_view extension) {
  // Scans the table in order and returns the first row that lists the extension.
  for (const ImageFormat& format : kFormats) {
    if (std::find(format.extensions.begin(), format.extensions.end(), extension) != format.extensions.end()) {
      return &format;
    }
  }
  return nullptr;
}

bool enabled(const ImageFormat& format, const FormatSwitches& switches) {
  switch (format.enabledBy) {
    case FormatSetting::CompressImages:
      return switches.compressImages;
    case FormatSetting::ConvertHeic:
      return switches.convertHeic;
  }
  // Reached only for a value outside the enum's members, which enables nothing.
  return false;
}

}  // namespace parlix
