/*
 * StringReader hands out bytes from its view and drops them once given; FdReader reads its
 * descriptor and reports how many bytes of a regular file remain past the current offset.
 */
#include "support/byte_readers.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "platform/fd_io.h"

namespace parlix::test {

Result<size_t> StringReader::read(std::span<char> buf) {
  const size_t n = std::min(buf.size(), data_.size());
  std::memcpy(buf.data(), data_.data(), n);
  data_.remove_prefix(n);
  return n;
}

Result<size_t> FdReader::read(std::span<char> buf) { return readSome(fd_, buf); }

std::optional<uint64_t> FdReader::sizeHint() const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  const off_t pos = ::lseek(fd_, 0, SEEK_CUR);
  // A failed lseek, or an offset beyond the end of the file, gives no hint instead of a wrapped
  // size.
  if (pos < 0 || pos > st.st_size) return std::nullopt;
  return static_cast<uint64_t>(st.st_size - pos);
}

}  // namespace parlix::test
