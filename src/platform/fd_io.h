#pragma once
// Reading and writing file descriptors whole: each call goes on after an
// interrupted system call (EINTR) and after a short write, so callers see only
// completion or a real failure. A failure is an errno-based Error whose text
// is "<what>: <reason>" ("write /x/config.json: File too large"); what
// defaults to the system call's verb, and an empty what leaves the reason
// alone. Reading a socket has its own loop (deadlines; http/socket.h); writing
// one shares writeGathered.

#include <sys/types.h>
#ifdef _WIN32
// The gather-write buffer of writeGathered, as POSIX spells it.
struct iovec {
  void* iov_base;
  size_t iov_len;
};
#else
#include <sys/uio.h>
#endif

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace parlix {

// Writes all of data at the descriptor's offset.
[[nodiscard]] Status writeAll(int fd, std::string_view data, std::string_view what = "write");
// Writes all of the pieces in order, gathered (writev), at the descriptor's offset.
[[nodiscard]] Status writeAll(int fd, std::span<const std::string_view> pieces, std::string_view what = "write");
[[nodiscard]] Status writeAll(int fd, std::initializer_list<std::string_view> pieces, std::string_view what = "write");

// The system call behind a gathered write: writev, or sendmsg with its flags
// for a socket. Returns the bytes written, or -1 with errno set.
using GatherWrite = std::function<ssize_t(const iovec* iov, int count)>;
// Writes all of the pieces in order through write, at most IOV_MAX buffers a
// call, going on after EINTR and where a short write stopped.
[[nodiscard]] Status writeGathered(std::span<const std::string_view> pieces, const GatherWrite& write,
                                   std::string_view what = "write");

// Reads up to buf.size() bytes at the descriptor's offset; 0 at the end.
[[nodiscard]] Result<size_t> readSome(int fd, std::span<char> buf, std::string_view what = "read");
// Reads up to buf.size() bytes at offset, leaving the descriptor's offset alone; 0 at the end.
[[nodiscard]] Result<size_t> preadSome(int fd, std::span<char> buf, uint64_t offset, std::string_view what = "read");
// Reads from the descriptor's offset to the end.
[[nodiscard]] Result<std::string> readAll(int fd, std::string_view what = "read");

// A second descriptor for the same open file (close-on-exec), which the
// caller closes with closeFd.
[[nodiscard]] Result<int> duplicateFd(int fd);
// Closes a descriptor; a negative one is ignored.
void closeFd(int fd);

}  // namespace parlix
