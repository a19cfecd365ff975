/*
 * Platform-neutral parts of descriptor I/O. The single-string and list forms of writeAll wrap
 * their pieces as a span for the platform's writeAll. writeGathered drives any gather-write call
 * until every byte is written. readAll repeats readSome until it returns 0.
 */
#include "platform/fd_io.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <vector>

namespace parlix {
namespace {

// The most buffers one gathered write takes.
#ifdef IOV_MAX
constexpr size_t kGatherMax = IOV_MAX;
#else
// Used where the system declares no limit on buffers per call.
constexpr size_t kGatherMax = 1024;
#endif

}  // namespace

Status writeAll(int fd, std::string_view data, std::string_view what) {
  return writeAll(fd, std::span<const std::string_view>(&data, 1), what);
}

Status writeAll(int fd, std::initializer_list<std::string_view> pieces, std::string_view what) {
  return writeAll(fd, std::span<const std::string_view>(pieces.begin(), pieces.size()), what);
}

Status writeGathered(std::span<const std::string_view> pieces, const GatherWrite& write, std::string_view what) {
  std::vector<iovec> iov;
  iov.reserve(pieces.size());
  for (std::string_view piece : pieces) {
    // Empty pieces are dropped; when every piece is empty, no system call is made.
    if (!piece.empty()) iov.push_back({const_cast<char*>(piece.data()), piece.size()});
  }
  size_t first = 0;
  while (first < iov.size()) {
    const int count = static_cast<int>(std::min<size_t>(iov.size() - first, kGatherMax));
    const ssize_t n = write(&iov[first], count);
    if (n < 0) {
      // An interrupted call wrote nothing, so it is retried with the same buffers.
      if (errno == EINTR) continue;
      return Error::fromErrno(errno, what);
    }
    auto left = static_cast<size_t>(n);
    // E.g. pieces of 3, 5 and 4 bytes with n = 6: the first is passed (left 3), the second is
    // advanced by 3, and the next call starts with its last 2 bytes.
    while (first < iov.size() && left >= iov[first].iov_len) {
      left -= iov[first].iov_len;
      ++first;
    }
    if (left > 0) {
      iov[first].iov_base = static_cast<char*>(iov[first].iov_base) + left;
      iov[first].iov_len -= left;
    }
  }
  return {};
}

Result<std::string> readAll(int fd, std::string_view what) {
  std::string content;
  char buf[16384];
  for (;;) {
    Result<size_t> n = readSome(fd, buf, what);
    if (!n) return n.error();
    if (*n == 0) return content;
    content.append(buf, *n);
  }
}

}  // namespace parlix
