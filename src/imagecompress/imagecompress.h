#pragma once
// Recompression of uploaded images. An upload whose name ends in an
// extension of one of the formats in image_formats.h (".jpg", ".jpeg",
// ".png", ".webp", ".heic", ".heif", any letter case) is decoded by the codec
// its extension names and encoded again: JPEG and WebP as JPEG at the
// configured quality, PNG as PNG at deflate level 9, a HEIC or HEIF photo as
// JPEG, upright. A re-encoded JPEG or PNG is used only when strictly smaller
// than the upload; a WebP or HEIC always becomes a JPEG.
//
// What survives of the source's metadata is what keeps the photo looking as
// it did: its EXIF orientation (written as a minimal EXIF block holding that
// tag alone) and its ICC colour profile (APP2 chunks in a JPEG, iCCP in a
// PNG). Everything else is dropped: GPS position, camera serial numbers,
// maker notes, thumbnails, XMP, comments and text. A JPEG with data after its
// end-of-image marker is not re-encoded at all (see dataAfterImage): that
// data is no metadata but content, such as a motion photo's video.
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

#include <cstdint>
#include <string>
#include <string_view>

#include "imagecompress/byte_sink.h"
#include "imagecompress/image_buffer.h"
#include "imagecompress/image_formats.h"
#include "platform/byte_reader.h"
#include "platform/error.h"

namespace parlix {

// The extension of a name, lower-cased (ASCII letters): from the last "." to
// the end, provided no "/" or "\" follows that dot; otherwise "".
std::string lowerExtension(std::string_view name);

// The format that the name's lower-cased extension names, or nullptr.
const ImageFormat* imageFormatOf(std::string_view name);

// True when the name's format is recompressed with these settings: the
// setting that enables its format is on.
bool recompresses(std::string_view name, const FormatSwitches& switches);

// What recompressImage wrote.
struct Reencoded {
  std::string extension;  // ".jpg" or ".png"
  // The format changed (WebP or HEIC to JPEG): the output replaces the
  // upload whatever its size. Otherwise it does only when smaller.
  bool formatChanged = false;
};

// The failure of an image that carries data after its end (after a JPEG's
// end-of-image marker): an Android motion photo's video, a depth map, a
// camera maker's trailer. Re-encoding would drop that data, so such a file is
// stored as it came. isDataAfterImage tells this failure, wrapped or not,
// from the others.
Error dataAfterImage();
bool isDataAfterImage(const Error& error);

// Decodes the image read from in by the codec that the extension of name
// names (JPEG, PNG, WebP, HEIC/HEIF), never by the content, and writes the
// re-encoded file to out as it is encoded. quality outside 1..100 becomes
// 80. Errors: "failed to decode <.ext> image: ..." (a read failure of in
// included) and "failed to encode image: ..." (a write failure of out
// included); "not a recompressible image" for a name of another extension;
// dataAfterImage() wrapped as a decoding failure for a JPEG with data after
// its end.
// On failure out may have received part of a file.
Result<Reencoded> recompressImage(ByteReader& in, ByteSink& out, std::string_view name, int64_t quality,
                                  const DecodeLimits& limits);

}  // namespace parlix
