/*
 * Fills the span with getrandom, looping over partial reads and retrying on EINTR; any other
 * failure returns its errno as an Error.
 */
#include <sys/random.h>

#include <cerrno>

#include "platform/random_key.h"

namespace parlix {

Status randomBytes(std::span<uint8_t> out) {
  size_t got = 0;
  while (got < out.size()) {
    const ssize_t n = ::getrandom(out.data() + got, out.size() - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error::fromErrno(errno, "getrandom");
    }
    got += static_cast<size_t>(n);
  }
  return {};
}

}  // namespace parlix
