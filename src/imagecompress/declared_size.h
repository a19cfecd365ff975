#pragma once
// The size a picture's header declares, read from the first bytes of the
// file without decoding anything: the frame header of a JPEG (found by
// walking the markers), the IHDR chunk of a PNG, the VP8, VP8L or VP8X
// header of a WebP, and the image extent (ispe) of the primary item of a
// HEIC file. Only a bounded prefix is read, so a header that
// lies further in, or a file in no known format, has no declared size.
//
// The value is a claim of the file, not checked against its data: it is
// meant for ranking work (what a recompression will cost), never for
// deciding whether a picture is safe to decode.

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/byte_reader.h"

namespace parlix {

// How much of a file is read to find its header: a JPEG may carry tens of
// kilobytes of metadata (Exif, a thumbnail, ICC profile) before its frame.
inline constexpr size_t kDeclaredSizePrefixBytes = size_t{256} << 10;

struct DeclaredSize {
  uint32_t width = 0;
  uint32_t height = 0;
  [[nodiscard]] uint64_t pixels() const { return uint64_t{width} * height; }
};

// The size declared by the header within prefix (the first bytes of a
// file); nullopt when the format is not known, the header is not within
// prefix, or it declares no size (a zero dimension).
std::optional<DeclaredSize> declaredSize(std::string_view prefix);

// Reads up to kDeclaredSizePrefixBytes from in and looks there; nullopt too
// when reading fails.
std::optional<DeclaredSize> probeDeclaredSize(ByteReader& in);

}  // namespace parlix
