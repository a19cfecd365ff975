#pragma once
// WebP decoding (still images, lossy or lossless, with or without alpha) to
// 8-bit RGB; alpha is composed over black. The file's head is read from a
// ByteReader first: the picture's size is checked against the limits, and
// the memory of the picture and of the file (up to the end its RIFF header
// declares) reserved in their budget, before the rest is read and the
// picture decoded whole. Its RIFF chunks give the colour profile (ICCP) and
// the EXIF orientation (EXIF).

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
