#pragma once
// The Upload-Metadata header of a resumable upload: comma-separated pairs of
// a key and, after one blank, its value in base64 ("filename cGhvdG8uanBn,
// filetype aW1hZ2UvanBlZw=="); a key may stand alone, with an empty value.

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace parlix {

// Decodes standard base64 (RFC 4648, "+" and "/", "=" padding required when
// the text is not a multiple of four long). nullopt for anything else.
std::optional<std::string> decodeBase64(std::string_view text);

// The pairs of the header, values decoded. Fails on an empty or repeated
// key, a key holding a blank or a comma or a byte outside printable ASCII,
// more than one blank in a pair, or a value that is not base64.
Result<std::map<std::string, std::string, std::less<>>> parseUploadMetadata(std::string_view header);

// The file name that clients send under the key "filename"; "" when there
// is none.
std::string metadataFileName(const std::map<std::string, std::string, std::less<>>& metadata);

}  // namespace parlix
