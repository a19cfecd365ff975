/*
 * Two ByteReader sources. StringReader hands out bytes from the front of a view and shrinks it.
 * FdReader reads a descriptor, retrying after EINTR; its size hint is the bytes from the current
 * offset to the end of a regular file, and none for other kinds.
 */
#include "platform/byte_reader.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace parlix {

Result<size_t> StringReader::read(std::span<char> buf) {
  // Once data_ is empty, every read returns 0, which means the end.
  size_t n = std::min(buf.size(), data_.size());
  std::memcpy(buf.data(), data_.data(), n);
  data_.remove_prefix(n);
  return n;
}

Result<size_t> FdReader::read(std::span<char> buf) {
  for (;;) {
    ssize_t n = ::read(fd_, buf.data(), buf.size());
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return Error::fromErrno(errno, "read");
  }
}

std::optional<uint64_t> FdReader::sizeHint() const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  off_t pos = ::lseek(fd_, 0, SEEK_CUR);
  // An offset past the end gives no hint rather than a wrapped size.
  if (pos < 0 || pos > st.st_size) return std::nullopt;
  return static_cast<uint64_t>(st.st_size - pos);
}

}  // namespace parlix
