// File descriptors on Windows are the C runtime's, each over a file HANDLE;
// the reads and writes go straight to the HANDLE so that every failure keeps
// the system's reason (a full disk reads ENOSPC, as on POSIX).

#include <io.h>

#include <algorithm>
#include <cerrno>

#include "platform/fd_io.h"
#include "platform/win32_api.h"

namespace parlix {
namespace {

// The largest transfer one ReadFile or WriteFile takes.
constexpr size_t kMaxTransfer = size_t{1} << 30;

HANDLE handleOf(int fd) { return reinterpret_cast<HANDLE>(::_get_osfhandle(fd)); }

// Sets errno for the last Win32 failure; EIO when no errno value stands for it.
void setErrnoFromLastError() {
  const int err = win32::errnoFor(::GetLastError());
  errno = err != 0 ? err : EIO;
}

}  // namespace

Status writeAll(int fd, std::span<const std::string_view> pieces, std::string_view what) {
  const HANDLE h = handleOf(fd);
  if (h == INVALID_HANDLE_VALUE) return Error::fromErrno(EBADF, what);
  // One buffer a call: Windows has no gathered write for ordinary handles.
  return writeGathered(
      pieces,
      [h](const iovec* iov, int /*count*/) -> ssize_t {
        DWORD done = 0;
        const auto want = static_cast<DWORD>(std::min(iov[0].iov_len, kMaxTransfer));
        if (!::WriteFile(h, iov[0].iov_base, want, &done, nullptr)) {
          setErrnoFromLastError();
          return -1;
        }
        return static_cast<ssize_t>(done);
      },
      what);
}

Result<size_t> readSome(int fd, std::span<char> buf, std::string_view what) {
  const HANDLE h = handleOf(fd);
  if (h == INVALID_HANDLE_VALUE) return Error::fromErrno(EBADF, what);
  DWORD done = 0;
  const auto want = static_cast<DWORD>(std::min(buf.size(), kMaxTransfer));
  if (!::ReadFile(h, buf.data(), want, &done, nullptr)) {
    const DWORD code = ::GetLastError();
    // The writing end of a pipe has closed: the end of the data.
    if (code == ERROR_BROKEN_PIPE || code == ERROR_HANDLE_EOF) return size_t{0};
    return win32::errorFrom(code, what);
  }
  return static_cast<size_t>(done);
}

Result<size_t> preadSome(int fd, std::span<char> buf, uint64_t offset, std::string_view what) {
  const HANDLE h = handleOf(fd);
  if (h == INVALID_HANDLE_VALUE) return Error::fromErrno(EBADF, what);
  // A read at an offset moves the file pointer of a synchronous handle; the
  // pointer is put back so that the descriptor's offset stays where it was.
  LARGE_INTEGER zero{};
  LARGE_INTEGER was{};
  if (!::SetFilePointerEx(h, zero, &was, FILE_CURRENT)) return win32::lastError(what);
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD done = 0;
  const auto want = static_cast<DWORD>(std::min(buf.size(), kMaxTransfer));
  const BOOL ok = ::ReadFile(h, buf.data(), want, &done, &at);
  const DWORD code = ok ? ERROR_SUCCESS : ::GetLastError();
  ::SetFilePointerEx(h, was, nullptr, FILE_BEGIN);
  if (!ok && code != ERROR_HANDLE_EOF) return win32::errorFrom(code, what);
  return static_cast<size_t>(done);
}

Result<int> duplicateFd(int fd) {
  const int copy = ::_dup(fd);
  if (copy < 0) return Error::fromErrno(errno);
  return copy;
}

void closeFd(int fd) {
  if (fd >= 0) ::_close(fd);
}

}  // namespace parlix
