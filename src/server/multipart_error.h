#pragma once
// Why a multipart/form-data body was refused. Each reason is a system error
// code of its own category, so a caller can tell them apart with Error::is
// (for instance to close the connection after a body that ran past its cap).

#include <system_error>

#include "platform/error.h"

namespace parlix {

enum class MultipartErrc {
  notMultipart = 1,  // the content type is not multipart/form-data
  badBoundary,       // the boundary parameter is missing or invalid
  boundaryNotFound,  // the body holds no boundary line at all
  malformedFraming,  // a boundary line is followed by something else than CRLF or "--"
  malformedHeader,   // a part header line cannot be read
  headerTooLarge,    // a part's header block exceeds its size or line limit
  tooManyParts,      // more parts than allowed
  bodyTooLarge,      // more body bytes than allowed
  truncated,         // the body ended before the closing boundary
};

const std::error_category& multipartCategory();

inline std::error_code make_error_code(MultipartErrc e) { return {static_cast<int>(e), multipartCategory()}; }

// The error for a reason; its text is "multipart: ...".
Error multipartError(MultipartErrc e);

}  // namespace parlix

template <>
struct std::is_error_code_enum<parlix::MultipartErrc> : std::true_type {};
