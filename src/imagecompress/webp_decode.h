#pragma once
// WebP decoding (still images, lossy or lossless, with or without alpha) to
// 8-bit RGB; alpha is composed over black. The file is read from a ByteReader
// as the incremental decoder needs it, while its RIFF chunks are followed to
// pick up the colour profile (ICCP) and the EXIF orientation (EXIF). The
// picture is decoded whole, after its memory was reserved in the limits'
// budget.

#include <string_view>

#include "imagecompress/image_buffer.h"
#include "imagecompress/photo_metadata.h"
#include "platform/byte_reader.h"
#include "platform/error.h"

namespace parlix {

// metadata, when given, receives the orientation and profile.
Result<Image8> decodeWebp(ByteReader& in, const DecodeLimits& limits, PhotoMetadata* metadata = nullptr);
Result<Image8> decodeWebp(std::string_view data, const DecodeLimits& limits);

}  // namespace parlix
