#include "imagecompress/webp_decode.h"

#include <fmt/format.h>
#include <webp/decode.h>

namespace parlix {
namespace {

const char* statusText(VP8StatusCode status) {
  switch (status) {
    case VP8_STATUS_OK:
      return "ok";
    case VP8_STATUS_OUT_OF_MEMORY:
      return "out of memory";
    case VP8_STATUS_INVALID_PARAM:
      return "invalid parameter";
    case VP8_STATUS_BITSTREAM_ERROR:
      return "invalid WebP bitstream";
    case VP8_STATUS_UNSUPPORTED_FEATURE:
      return "unsupported WebP feature";
    case VP8_STATUS_SUSPENDED:
      return "WebP decoding suspended";
    case VP8_STATUS_USER_ABORT:
      return "WebP decoding aborted";
    case VP8_STATUS_NOT_ENOUGH_DATA:
      return "WebP data ends early";
  }
  return "unknown WebP error";
}

// Packs RGBA rows into RGB rows in place (each row moves towards the start).
void dropAlpha(ImageBuffer& px) {
  size_t width = px.width();
  uint8_t* base = px.data();
  size_t src = 0;
  size_t dst = 0;
  for (uint32_t y = 0; y < px.height(); y++) {
    for (size_t x = 0; x < width; x++, src += 4, dst += 3) {
      base[dst] = base[src];
      base[dst + 1] = base[src + 1];
      base[dst + 2] = base[src + 2];
    }
  }
  px.shrinkRows(width * 3);
}

}  // namespace

Result<Image8> decodeWebp(std::string_view data, const DecodeLimits& limits) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(data.data());
  WebPDecoderConfig config;
  if (WebPInitDecoderConfig(&config) == 0) return Error("libwebp version mismatch");
  VP8StatusCode status = WebPGetFeatures(bytes, data.size(), &config.input);
  if (status != VP8_STATUS_OK) return Error(statusText(status));
  if (config.input.has_animation != 0) return Error("animated WebP is not supported");
  if (Status st = checkDimensions(config.input.width, config.input.height, limits); !st.ok()) return st.error();

  bool alpha = config.input.has_alpha != 0;
  int bytesPerPixel = alpha ? 4 : 3;
  auto width = static_cast<uint32_t>(config.input.width);
  auto height = static_cast<uint32_t>(config.input.height);
  Image8 image;
  image.channels = 3;
  if (Status st = image.pixels.allocate(width, height, size_t{width} * bytesPerPixel); !st.ok()) return st.error();

  config.output.colorspace = alpha ? MODE_rgbA : MODE_RGB;
  config.output.is_external_memory = 1;
  config.output.u.RGBA.rgba = image.pixels.data();
  config.output.u.RGBA.stride = static_cast<int>(image.pixels.rowBytes());
  config.output.u.RGBA.size = image.pixels.rowBytes() * height;
  config.options.use_threads = 1;
  status = WebPDecode(bytes, data.size(), &config);
  WebPFreeDecBuffer(&config.output);
  if (status != VP8_STATUS_OK) return Error(statusText(status));
  if (alpha) dropAlpha(image.pixels);
  return image;
}

}  // namespace parlix
