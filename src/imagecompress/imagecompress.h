#pragma once
// Recompression of uploaded images. An upload whose name ends in ".jpg",
// ".jpeg", ".png" or ".webp" (any letter case) is decoded by the codec its
// extension names and encoded again: JPEG and WebP as JPEG at the configured
// quality, PNG as PNG at deflate level 9. No metadata survives (EXIF with its
// orientation tag, colour profiles, text). A re-encoded JPEG or PNG is used
// only when strictly smaller than the upload; a WebP always becomes a JPEG.
//
// The input and the output are held in memory. JPEG and PNG are re-encoded a
// band of rows at a time, decoded on a helper thread while the calling thread
// encodes, so the decoded picture is never held whole; a WebP is decoded
// whole first. Nothing is shared between calls, so the functions may run on
// several threads at once.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "imagecompress/image_buffer.h"
#include "platform/byte_reader.h"
#include "platform/error.h"

namespace parlix {

// The eligible extensions, lower-case, dot included. Fixed at compile time.
inline constexpr std::array<std::string_view, 4> kCompressibleExtensions{".jpg", ".jpeg", ".png", ".webp"};

// The outcome of one recompression.
struct CompressResult {
  std::string data;       // the bytes to store: the re-encoded image or the unchanged input
  std::string extension;  // ".jpg" or ".png" after re-encoding, else the name's lower-cased extension ("" if none)
  bool didCompress = false;
  int64_t originalSize = 0;  // length of the input
  int64_t newSize = 0;       // length of data when re-encoded; originalSize when kept; 0 when not eligible
};

// The extension of a name, lower-cased (ASCII letters): from the last "." to
// the end, provided no "/" or "\" follows that dot; otherwise "".
std::string lowerExtension(std::string_view name);

// True exactly when the name's lower-cased extension is eligible.
bool isCompressibleImage(std::string_view name);

// Recompresses data, deciding by the extension of name alone (never by the
// content). quality outside 1..100 becomes 80. A name that is not eligible
// gives the input back with NewSize 0. When a JPEG or PNG does not get
// smaller, logs "Compression did not reduce size for <name> (<new> >= <old>),
// keeping original" and gives the input back. Errors:
// "failed to decode <.ext> image: ..." and "failed to encode image: ...".
Result<CompressResult> compressImage(std::string_view data, std::string_view name, int64_t quality);
// The same with explicit decoder limits (tests and fuzzing use small ones).
Result<CompressResult> compressImage(std::string_view data, std::string_view name, int64_t quality,
                                     const DecodeLimits& limits);

// What compressImageFromReader gives back.
struct ReaderCompressResult {
  // All bytes read; empty when reading failed. Also filled when
  // recompression failed, so that the caller can store the upload as it came.
  std::string input;
  std::optional<CompressResult> result;  // set exactly when err is ok
  Status err;
};

// Reads reader to its end, then recompresses as compressImage does. A read
// error gives no bytes, no result and "failed to read image data: ..."; a
// recompression error gives the bytes read and compressImage's error.
ReaderCompressResult compressImageFromReader(ByteReader& reader, std::string_view name, int64_t quality);
ReaderCompressResult compressImageFromReader(ByteReader& reader, std::string_view name, int64_t quality,
                                             const DecodeLimits& limits);

}  // namespace parlix
