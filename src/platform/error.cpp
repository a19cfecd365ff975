/*
 * Builds errors and walks their cause chains. wrap copies the current error into a shared cause
 * and prefixes the text. code, is and root follow cause() from the outer error inward down to the
 * leaf.
 */
#include "platform/error.h"

#include <cstring>

namespace parlix {

Error Error::fromCode(std::error_code code) {
  Error e(code.message());
  e.code_ = code;
  return e;
}

Error Error::fromErrno(int errnum, std::string_view context) {
  std::error_code code(errnum, std::generic_category());
  // With an empty context, the text is the system's reason alone, e.g. "No such file or
  // directory".
  std::string text = context.empty() ? code.message() : std::string(context) + ": " + code.message();
  Error e(std::move(text));
  e.code_ = code;
  return e;
}

Error Error::withCode(std::string message, std::error_code code) {
  Error e(std::move(message));
  e.code_ = code;
  return e;
}

Error Error::wrap(std::string_view prefix) const {
  Error e(std::string(prefix) + ": " + message_);
  // The cause is a copy, so it stays valid after the original is gone.
  e.cause_ = std::make_shared<const Error>(*this);
  return e;
}

std::error_code Error::code() const {
  for (const Error* e = this; e != nullptr; e = e->cause()) {
    if (e->code_) return e->code_;
  }
  return {};
}

bool Error::is(std::error_code code) const {
  for (const Error* e = this; e != nullptr; e = e->cause()) {
    // The default conditions also let a code of another category match its generic errc
    // equivalent.
    if (e->code_ && (e->code_ == code || e->code_.default_error_condition() == code.default_error_condition())) {
      return true;
    }
  }
  return false;
}

const Error& Error::root() const {
  const Error* e = this;
  while (e->cause() != nullptr) e = e->cause();
  return *e;
}

}  // namespace parlix
