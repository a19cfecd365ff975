#pragma once
// Errors as values. An Error carries a message and, optionally, the error it
// wraps and a system error code. Wrapping prefixes the message with a
// lower-case step name ("failed to get LAN IP: no LAN IP address found") while
// the wrapped error and its code stay inspectable through cause(), is() and
// code().

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>

namespace parlix {

class Error {
 public:
  // A leaf error with the given text.
  explicit Error(std::string message) : message_(std::move(message)) {}
  // A leaf error from a system error code; its text is the code's message.
  static Error fromCode(std::error_code code);
  // A leaf error from errno, with an optional context such as a path:
  // "open /tmp/x: No such file or directory".
  static Error fromErrno(int errnum, std::string_view context = {});
  // A leaf error with the given text that carries a system error code.
  static Error withCode(std::string message, std::error_code code);

  // Returns a new error whose text is "<prefix>: <this error's text>" and
  // whose cause is this error.
  [[nodiscard]] Error wrap(std::string_view prefix) const;

  [[nodiscard]] const std::string& message() const { return message_; }
  // The error this one wraps, or nullptr for a leaf.
  [[nodiscard]] const Error* cause() const { return cause_.get(); }
  // The system error code of this error or of the nearest wrapped one that has one.
  [[nodiscard]] std::error_code code() const;
  // True when this error or any wrapped one has the given code.
  [[nodiscard]] bool is(std::error_code code) const;
  [[nodiscard]] bool is(std::errc code) const { return is(std::make_error_code(code)); }
  // The innermost error of the chain.
  [[nodiscard]] const Error& root() const;

 private:
  std::string message_;
  std::error_code code_;
  std::shared_ptr<const Error> cause_;
};

// An operation's outcome that carries no value: ok, or an error. Like
// Result, it is true exactly on success:
//
//   if (Status st = save(); !st) return st.error().wrap("failed to save");
class [[nodiscard]] Status {
 public:
  // Success.
  Status() = default;
  // A failure.
  Status(Error error) : error_(std::move(error)) {}  // NOLINT(google-explicit-constructor)

  [[nodiscard]] bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }
  // The error; only on failure.
  [[nodiscard]] const Error& error() const { return *error_; }
  // The error too, as `*st` and `st->message()`; only on failure.
  const Error& operator*() const { return error(); }
  const Error* operator->() const { return &error(); }

 private:
  std::optional<Error> error_;
};

// A value or an error, never both.
template <class T>
class Result {
 public:
  Result(T value) : v_(std::move(value)) {}      // NOLINT(google-explicit-constructor)
  Result(Error error) : v_(std::move(error)) {}  // NOLINT(google-explicit-constructor)

  [[nodiscard]] bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  [[nodiscard]] const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  [[nodiscard]] const Error& error() const { return std::get<1>(v_); }
  // The outcome without the value.
  [[nodiscard]] Status status() const { return ok() ? Status{} : Status{error()}; }

 private:
  std::variant<T, Error> v_;
};

}  // namespace parlix
