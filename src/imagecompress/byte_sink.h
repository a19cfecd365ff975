#pragma once
// Where an encoder puts the bytes it produces, as it produces them: a string
// in memory, or a temporary file in the save folder so that a large output is
// never held whole.

#include <string>
#include <string_view>

#include "platform/error.h"

namespace parlix {

class ByteSink {
 public:
  virtual ~ByteSink() = default;
  // Takes all of data; an error ends encoding.
  virtual Status write(std::string_view data) = 0;
};

// Collects the output in a string.
class StringSink final : public ByteSink {
 public:
  explicit StringSink(std::string& out) : out_(out) {}
  Status write(std::string_view data) override {
    try {
      out_.append(data);
    } catch (const std::bad_alloc&) {
      return Error("out of memory for the encoded image");
    }
    return {};
  }

 private:
  std::string& out_;
};

}  // namespace parlix
