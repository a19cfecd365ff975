#pragma once
// Recompression of uploaded images. An upload whose name ends in ".jpg",
// ".jpeg", ".png" or ".webp" (any letter case) is decoded by the codec its
// extension names and encoded again: JPEG and WebP as JPEG at the configured
// quality, PNG as PNG at deflate level 9. A HEIC or HEIF photo (".heic",
// ".heif") is converted to JPEG the same way, upright. A re-encoded JPEG or
// PNG is used only when strictly smaller than the upload; a WebP or HEIC
// always becomes a JPEG.
//
// What survives of the source's metadata is what keeps the photo looking as
// it did: its EXIF orientation (written as a minimal EXIF block holding that
// tag alone) and its ICC colour profile (APP2 chunks in a JPEG, iCCP in a
// PNG). Everything else is dropped: GPS position, camera serial numbers,
// maker notes, thumbnails, XMP, comments and text.
//
// The input is read from a ByteReader as decoding goes and the output handed
// to a ByteSink as it is encoded, so neither file is held whole. JPEG and
// PNG are re-encoded a band of rows at a time, decoded on a helper thread
// while the calling thread encodes, so the decoded picture is never held
// whole either; a WebP or HEIC picture is decoded whole first. Every decoder
// checks the picture's size against DecodeLimits and reserves the memory it
// will hold in the limits' budget before allocating it. Nothing is shared
// between calls but that budget, so the functions may run on several threads
// at once.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "imagecompress/byte_sink.h"
#include "imagecompress/image_buffer.h"
#include "platform/byte_reader.h"
#include "platform/error.h"

namespace parlix {

// The eligible extensions, lower-case, dot included. Fixed at compile time.
inline constexpr std::array<std::string_view, 4> kCompressibleExtensions{".jpg", ".jpeg", ".png", ".webp"};
// The extensions of HEIC/HEIF photos, converted to JPEG when asked for.
inline constexpr std::array<std::string_view, 2> kHeicExtensions{".heic", ".heif"};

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
// True exactly when the name's lower-cased extension is ".heic" or ".heif".
bool isHeicImage(std::string_view name);

// What recompressImage wrote.
struct Reencoded {
  std::string extension;  // ".jpg" or ".png"
  // The format changed (WebP or HEIC to JPEG): the output replaces the
  // upload whatever its size. Otherwise it does only when smaller.
  bool formatChanged = false;
};

// Decodes the image read from in by the codec that the extension of name
// names (JPEG, PNG, WebP, HEIC/HEIF), never by the content, and writes the
// re-encoded file to out as it is encoded. quality outside 1..100 becomes
// 80. Errors: "failed to decode <.ext> image: ..." (a read failure of in
// included) and "failed to encode image: ..." (a write failure of out
// included); "not a recompressible image" for a name of another extension.
// On failure out may have received part of a file.
Result<Reencoded> recompressImage(ByteReader& in, ByteSink& out, std::string_view name, int64_t quality,
                                  const DecodeLimits& limits);

// Recompresses data held in memory, deciding by the extension of name alone.
// A name that is not eligible (neither compressible nor HEIC) gives the input
// back with NewSize 0. When a JPEG or PNG does not get smaller, logs
// "Compression did not reduce size for <name> (<new> >= <old>), keeping
// original" and gives the input back. Errors as recompressImage's.
Result<CompressResult> compressImage(std::string_view data, std::string_view name, int64_t quality);
// The same with explicit decoder limits (tests and fuzzing use small ones).
Result<CompressResult> compressImage(std::string_view data, std::string_view name, int64_t quality,
                                     const DecodeLimits& limits);

}  // namespace parlix
