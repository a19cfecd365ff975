/*
 * Gives MultipartErrc its own std::error_category, so each refusal reason becomes a
 * std::error_code whose message names the reason, and wraps such a code in the project's Error
 * type.
 */
#include "server/multipart_error.h"

#include <string>

namespace parlix {
namespace {

class Category final : public std::error_category {
 public:
  [[nodiscard]] const char* name() const noexcept override { return "multipart"; }
  [[nodiscard]] std::string message(int value) const override {
    switch (static_cast<MultipartErrc>(value)) {
      case MultipartErrc::notMultipart:
        return "multipart: content type is not multipart/form-data";
      case MultipartErrc::badBoundary:
        return "multipart: missing or invalid boundary";
      case MultipartErrc::boundaryNotFound:
        return "multipart: boundary not found";
      case MultipartErrc::malformedFraming:
        return "multipart: malformed boundary line";
      case MultipartErrc::malformedHeader:
        return "multipart: malformed part header";
      case MultipartErrc::headerTooLarge:
        return "multipart: part header too large";
      case MultipartErrc::tooManyParts:
        return "multipart: too many parts";
      case MultipartErrc::bodyTooLarge:
        return "multipart: body too large";
      case MultipartErrc::truncated:
        return "multipart: body ended before the closing boundary";
    }
    // Reached only for an int that matches no enumerator, such as 0, because every listed case
    // returns.
    return "multipart: unknown error";
  }
};

}  // namespace

const std::error_category& multipartCategory() {
  // A single function-local static is shared by every code. std::error_category compares
  // categories by address, so each code must point at this same object.
  static const Category category;
  return category;
}

// The unqualified make_error_code resolves to the overload for MultipartErrc, which ties the value
// to multipartCategory().
Error multipartError(MultipartErrc e) { return Error::fromCode(make_error_code(e)); }

}  // namespace parlix
