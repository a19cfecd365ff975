/*
 * POSIX system calls behind fd_io.h. writeAll hands writev to writeGathered. The reads retry after
 * EINTR and turn any other failure into an errno Error. duplicateFd gives a copy that is closed on
 * exec.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/fd_io.h"

namespace parlix {

Status writeAll(int fd, std::span<const std::string_view> pieces, std::string_view what) {
  return writeGathered(
      pieces, [fd](const iovec* iov, int count) { return ::writev(fd, iov, count); }, what);
}

Result<size_t> readSome(int fd, std::span<char> buf, std::string_view what) {
  for (;;) {
    const ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return Error::fromErrno(errno, what);
  }
}

Result<size_t> preadSome(int fd, std::span<char> buf, uint64_t offset, std::string_view what) {
  for (;;) {
    // pread leaves the descriptor's offset alone, so it can be mixed with readSome on the same
    // descriptor.
    const ssize_t n = ::pread(fd, buf.data(), buf.size(), static_cast<off_t>(offset));
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return Error::fromErrno(errno, what);
  }
}

Result<int> duplicateFd(int fd) {
  // The copy is the lowest free descriptor at or above 0, with close-on-exec set in the same call.
  const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return Error::fromErrno(errno);
  return copy;
}

void closeFd(int fd) {
  if (fd >= 0) ::close(fd);
}

}  // namespace parlix
