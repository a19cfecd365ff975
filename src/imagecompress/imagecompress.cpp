#include "imagecompress/imagecompress.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "imagecompress/jpeg_codec.h"
#include "imagecompress/png_codec.h"
#include "imagecompress/row_pipe.h"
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

// Streams the rows of an opened source into an encoder, decoding on a second
// thread while this one encodes, then completes the output.
template <class Source, class Encoder>
Result<std::string> streamRows(Source& source, Encoder& encoder, uint32_t height, size_t rowBytes,
                               std::string_view extension) {
  PipeOutcome outcome = pipeRows(
      height, rowBytes, [&](uint8_t* dst, uint32_t maxRows) { return source.readRows(dst, maxRows); },
      [&](const uint8_t* rows, uint32_t count) { return encoder.writeRows(rows, count); });
  if (!outcome.produced.ok()) return decodeError(extension, outcome.produced.error());
  if (!outcome.consumed.ok()) return encodeError(outcome.consumed.error());
  auto out = encoder.finish();
  if (!out) return encodeError(out.error());
  return out;
}

Result<std::string> reencodeJpeg(std::string_view data, std::string_view extension, int quality,
                                 const DecodeLimits& limits) {
  auto source = JpegSource::open(data, limits);
  if (!source) return decodeError(extension, source.error());
  JpegSource& src = **source;
  // Re-encoding at everyday qualities shrinks a camera's file.
  auto encoder = JpegEncoder::create(src.width(), src.height(), src.channels(), quality, data.size());
  if (!encoder) return encodeError(encoder.error());
  return streamRows(src, **encoder, src.height(), src.rowBytes(), extension);
}

Result<std::string> reencodePng(std::string_view data, std::string_view extension, const DecodeLimits& limits) {
  auto source = PngSource::open(data, limits);
  if (!source) return decodeError(extension, source.error());
  const PngFormat& format = (*source)->format();
  auto encoder = PngEncoder::create(format, data.size() + data.size() / 8);
  if (!encoder) return encodeError(encoder.error());
  return streamRows(**source, **encoder, format.height, format.rowBytes(), extension);
}

Result<std::string> reencodeWebp(std::string_view data, std::string_view extension, int quality,
                                 const DecodeLimits& limits) {
  auto pixels = decodeWebp(data, limits);
  if (!pixels) return decodeError(extension, pixels.error());
  auto out = encodeJpeg(*pixels, quality);
  if (!out) return encodeError(out.error());
  return std::move(*out);
}

// Reads to the end. With a size hint the buffer is allocated once; each read
// is offered at most 1 MiB so that sizing the string never costs more than
// the data itself.
Result<std::string> readAll(ByteReader& reader) {
  constexpr size_t kMaxRead = size_t{1} << 20;
  constexpr size_t kMinRoom = size_t{64} << 10;
  std::string buf;
  auto hint = reader.sizeHint();
  if (hint) buf.reserve(static_cast<size_t>(*hint) + 1);  // + 1: room to see the end
  for (;;) {
    size_t used = buf.size();
    if (buf.capacity() == used || (!hint && buf.capacity() - used < kMinRoom)) {
      buf.reserve(std::max(used * 2, used + kMinRoom));
    }
    size_t room = std::min(buf.capacity() - used, kMaxRead);
    buf.resize(used + room);
    auto n = reader.read(std::span<char>(buf.data() + used, room));
    if (!n) return n.error();
    buf.resize(used + std::min(*n, room));
    if (*n == 0) return buf;
  }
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

bool isCompressibleImage(std::string_view name) {
  std::string ext = lowerExtension(name);
  return std::find(kCompressibleExtensions.begin(), kCompressibleExtensions.end(), ext) !=
         kCompressibleExtensions.end();
}

Result<CompressResult> compressImage(std::string_view data, std::string_view name, int64_t quality) {
  return compressImage(data, name, quality, DecodeLimits{});
}

Result<CompressResult> compressImage(std::string_view data, std::string_view name, int64_t quality,
                                     const DecodeLimits& limits) {
  std::string ext = lowerExtension(name);
  auto inputSize = static_cast<int64_t>(data.size());
  if (std::find(kCompressibleExtensions.begin(), kCompressibleExtensions.end(), ext) == kCompressibleExtensions.end()) {
    return CompressResult{std::string(data), std::move(ext), false, inputSize, 0};
  }

  int q = settleQuality(quality);
  bool webp = ext == ".webp";
  Result<std::string> encoded = ext == ".png" ? reencodePng(data, ext, limits)
                                : webp        ? reencodeWebp(data, ext, q, limits)
                                              : reencodeJpeg(data, ext, q, limits);
  if (!encoded) return encoded.error();

  auto newSize = static_cast<int64_t>(encoded->size());
  if (newSize < inputSize || webp) {
    std::string newExt = ext == ".png" ? ".png" : ".jpg";
    return CompressResult{std::move(*encoded), std::move(newExt), true, inputSize, newSize};
  }
  logf("Compression did not reduce size for {} ({} >= {}), keeping original", name, newSize, inputSize);
  std::string{}.swap(*encoded);  // release the larger re-encoding before copying the input
  return CompressResult{std::string(data), std::move(ext), false, inputSize, inputSize};
}

ReaderCompressResult compressImageFromReader(ByteReader& reader, std::string_view name, int64_t quality) {
  return compressImageFromReader(reader, name, quality, DecodeLimits{});
}

ReaderCompressResult compressImageFromReader(ByteReader& reader, std::string_view name, int64_t quality,
                                             const DecodeLimits& limits) {
  ReaderCompressResult out;
  auto input = readAll(reader);
  if (!input) {
    out.err = input.error().wrap("failed to read image data");
    return out;
  }
  out.input = std::move(*input);
  auto result = compressImage(out.input, name, quality, limits);
  if (result) {
    out.result = std::move(*result);
  } else {
    out.err = result.error();
  }
  return out;
}

}  // namespace parlix
