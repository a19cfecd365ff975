#pragma once
// Reads bytes held in memory, for decoding an image given whole.

#include <algorithm>
#include <cstring>
#include <string_view>

#include "platform/byte_reader.h"

namespace parlix {

class ViewReader final : public ByteReader {
 public:
  explicit ViewReader(std::string_view data) : data_(data) {}
  Result<size_t> read(std::span<char> buf) override {
    size_t n = std::min(buf.size(), data_.size() - pos_);
    if (n > 0) std::memcpy(buf.data(), data_.data() + pos_, n);
    pos_ += n;
    return n;
  }
  [[nodiscard]] std::optional<uint64_t> sizeHint() const override { return data_.size() - pos_; }

 private:
  std::string_view data_;
  size_t pos_ = 0;
};

}  // namespace parlix
