#include "platform/random_key.h"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <string_view>

namespace parlix {

Result<std::string> randomKey128() {
  std::array<uint8_t, 16> bytes{};
  size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = ::getrandom(bytes.data() + got, bytes.size() - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error::fromErrno(errno, "getrandom");
    }
    got += static_cast<size_t>(n);
  }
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
