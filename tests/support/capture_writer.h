#pragma once
// Response writer and body reader for calling a route handler directly,
// without a connection: the writer keeps every response sent, the body is
// empty.

#include <optional>
#include <span>
#include <vector>

#include "http/http.h"

namespace parlix::test {

class CaptureWriter : public http::ResponseWriter {
 public:
  void send(http::Response response) override { sent.push_back(std::move(response)); }
  std::vector<http::Response> sent;
};

class NoBody : public http::BodyReader {
 public:
  Result<size_t> read(std::span<char> /*buf*/) override { return size_t{0}; }
  [[nodiscard]] std::optional<uint64_t> contentLength() const override { return 0; }
};

}  // namespace parlix::test
