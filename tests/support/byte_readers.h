#pragma once
// ByteReaders over bytes in memory and over an open file, for tests that feed
// the image recompression without a multipart upload.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "platform/byte_reader.h"

namespace parlix::test {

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

}  // namespace parlix::test
