#pragma once
// A source of bytes read to its end: an uploaded part's content, held in
// memory or spilled to a temporary file. Image recompression consumes it.

#include <cstdint>
#include <optional>
#include <span>

#include "platform/error.h"

namespace parlix {

class ByteReader {
 public:
  virtual ~ByteReader() = default;
  // Reads up to buf.size() bytes into buf and returns how many; 0 means the
  // data has ended. An error ends reading.
  virtual Result<size_t> read(std::span<char> buf) = 0;
  // The number of bytes still to come, when known; only used to size the
  // buffer up front, so a wrong hint costs time, not correctness.
  [[nodiscard]] virtual std::optional<uint64_t> sizeHint() const { return std::nullopt; }
};

}  // namespace parlix
