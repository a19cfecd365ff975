/*
 * Hex-encodes 16 bytes from randomBytes, high nibble first, so the byte 0xA7 becomes "a7"; if the
 * fill fails, its error is returned.
 */
#include "platform/random_key.h"

#include <array>
#include <cstdint>
#include <string_view>

namespace parlix {

Result<std::string> randomKey128() {
  std::array<uint8_t, 16> bytes{};
  if (Status s = randomBytes(bytes); !s.ok()) return s.error();
  constexpr std::string_view kDigits = "0123456789abcdef";
  std::string key;
  key.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    key += kDigits[b >> 4];
    key += kDigits[b & 0xF];
  }
  return key;
}

}  // namespace parlix
