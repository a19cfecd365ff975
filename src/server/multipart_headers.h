#pragma once
// Reading the header texts of multipart/form-data: the boundary of the
// request's content type, a part's header lines, and the field name and file
// name of a part's Content-Disposition as browsers write them.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace parlix::multipart {

inline constexpr size_t kMaxBoundaryLength = 70;

// The boundary of a content type "multipart/form-data; boundary=..." (type
// and parameter names in any letter case, value quoted or not). The boundary
// must be 1 to 70 characters of the set that MIME allows, not ending in a
// blank. Fails with MultipartErrc::notMultipart or badBoundary.
Result<std::string> boundaryOf(std::string_view contentType);

// The headers of one part that the parser uses: the first of each, its value
// with surrounding blanks removed.
struct PartHeaders {
  std::optional<std::string> disposition;
  std::optional<std::string> contentType;
};

// Reads a part's header lines: block holds each line with its ending (LF or
// CRLF) but not the empty line that ends the block. A line that begins with
// a blank continues the header before it. Header names match in any letter
// case. Fails with MultipartErrc::malformedHeader (a line without a name and
// a colon, a continuation without a header before it) or headerTooLarge (more
// than maxLines lines).
Result<PartHeaders> parsePartHeaders(std::string_view block, size_t maxLines);

// What a Content-Disposition value says about a part.
struct Disposition {
  bool formData = false;  // the disposition type is "form-data"
  std::string name;       // the "name" parameter, "" when absent
  // The file name as sent: "filename*" (RFC 5987; UTF-8, US-ASCII or
  // ISO-8859-1, given as UTF-8) when present and readable and not empty, else
  // "filename". Absent when neither gives a non-empty name. Not yet reduced
  // to its last path element.
  std::optional<std::string> fileName;
};

// Reads a Content-Disposition value. A quoted value is read as browsers
// write it: a backslash escapes only a following double quote or backslash
// and stays anywhere else, so Windows paths survive. Parameter names match in
// any letter case; the first of repeated parameters counts; a parameter whose
// quoted value never ends is dropped together with everything after it.
Disposition parseDisposition(std::string_view value);

}  // namespace parlix::multipart
