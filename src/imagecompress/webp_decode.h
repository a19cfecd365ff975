#pragma once
// WebP decoding on libwebp: still images, lossy (with or without alpha) and
// lossless. Animated files are refused.

#include <string_view>

#include "imagecompress/image_buffer.h"
#include "platform/error.h"

namespace parlix {

// Decodes to 8-bit RGB. An image with alpha is decoded to premultiplied
// colours, which is the same as composing it over black: fully transparent
// pixels become black, partly transparent ones darker.
Result<Image8> decodeWebp(std::string_view data, const DecodeLimits& limits);

}  // namespace parlix
