#pragma once
// A source of bytes read to its end: an uploaded part's content (held in
// memory or spilled to a temporary file), bytes in memory (StringReader), an
// open file (FdReader). Image recompression consumes any of them.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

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

// Reads bytes held in memory; they must outlive the reader.
class StringReader final : public ByteReader {
 public:
  explicit StringReader(std::string_view data) : data_(data) {}
  Result<size_t> read(std::span<char> buf) override;
  [[nodiscard]] std::optional<uint64_t> sizeHint() const override { return data_.size(); }

 private:
  std::string_view data_;
};

// Reads an open file descriptor from its current offset to its end. The
// descriptor stays open and owned by the caller.
class FdReader final : public ByteReader {
 public:
  explicit FdReader(int fd) : fd_(fd) {}
  Result<size_t> read(std::span<char> buf) override;
  // The bytes between the current offset and the end of a regular file.
  [[nodiscard]] std::optional<uint64_t> sizeHint() const override;

 private:
  int fd_;
};

}  // namespace parlix
