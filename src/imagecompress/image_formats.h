#pragma once
// The image formats that are recompressed, one row each: which extensions
// name it, which setting enables it, how it is decoded and encoded again,
// under which extension the result is stored, and whether the format
// changes. A new format is a row here and a codec file.

#include <cstdint>
#include <span>
#include <string_view>

#include "imagecompress/byte_sink.h"
#include "imagecompress/image_buffer.h"
#include "platform/byte_reader.h"
#include "platform/error.h"

namespace parlix {

// The setting that enables a format's recompression.
enum class FormatSetting {
  CompressImages,  // recompress images to save space
  ConvertHeic,     // turn HEIC/HEIF photos into JPEG
};

// The settings of FormatSetting, as the user has them.
struct FormatSwitches {
  bool compressImages = false;
  bool convertHeic = false;
};

// Decodes in and writes the re-encoded file to out as it is encoded.
// extension is the upload's, lower-cased, for the error texts: "failed to
// decode <.ext> image: ..." (a read failure of in included) and "failed to
// encode image: ..." (a write failure of out included). quality is the JPEG
// quality, 1..100.
using Reencode = Status (*)(ByteReader& in, ByteSink& out, std::string_view extension, int quality,
                            const DecodeLimits& limits);

struct ImageFormat {
  std::string_view name;                         // "JPEG", for people
  std::span<const std::string_view> extensions;  // lower-case, dot included
  FormatSetting enabledBy;
  Reencode reencode;
  std::string_view outputExtension;  // ".jpg" or ".png"
  // The output replaces the upload whatever its size (WebP or HEIC to JPEG);
  // otherwise it does only when smaller.
  bool formatChanges = false;
};

// Every row.
std::span<const ImageFormat> imageFormats();

// The row whose extensions hold extension (lower-case, dot included), or
// nullptr.
const ImageFormat* imageFormatOfExtension(std::string_view extension);

// True when the switch of format is on.
bool enabled(const ImageFormat& format, const FormatSwitches& switches);

}  // namespace parlix
