/*
 * Implements the Win32 boundary: UTF-8 and UTF-16 conversions use the system's two-pass
 * measure-then-fill calls, widePath builds on toWide and the full-path call to add the long-path
 * prefix, and errorFrom maps a code through errnoFor before falling back to the system's message
 * text.
 */
#include <cerrno>
#include <system_error>

#include "platform/win32_api.h"

namespace parlix::win32 {
namespace {

// Paths at least this long get the "\\?\" prefix (MAX_PATH less room for a
// file name that a folder path is joined with).
constexpr size_t kLongPath = 240;

// ERROR_DISK_QUOTA_EXCEEDED, which mingw-w64's headers lack.
constexpr unsigned long kDiskQuotaExceeded = 1295;

}  // namespace

std::wstring toWide(std::string_view utf8) {
  // A zero length would make the size query fail, so empty text returns at once.
  if (utf8.empty()) return {};
  // This first call has no buffer and only measures; the second fills a string of exactly that
  // size.
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string fromWide(std::wstring_view wide) {
  if (wide.empty()) return {};
  const int n =
      ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n, nullptr, nullptr);
  return out;
}

std::wstring widePath(std::string_view utf8Path) {
  std::wstring path = toWide(utf8Path);
  for (wchar_t& c : path) {
    if (c == L'/') c = L'\\';
  }
  // Short paths and ones that already carry the prefix come back with only their slashes changed.
  if (path.size() < kLongPath || path.starts_with(LR"(\\?\)")) return path;
  // With no buffer the call returns the size needed including the terminating null, so got, which
  // excludes it, must be below need.
  const DWORD need = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (need == 0) return path;
  std::wstring full(need, L'\0');
  const DWORD got = ::GetFullPathNameW(path.c_str(), need, full.data(), nullptr);
  // On any failure the path goes on without the prefix instead of failing here.
  if (got == 0 || got >= need) return path;
  full.resize(got);
  if (full.starts_with(LR"(\\?\)")) return full;
  // A network path \\host\share\f becomes \\?\UNC\host\share\f: the two leading backslashes are
  // dropped for the UNC form.
  if (full.starts_with(LR"(\\)")) return LR"(\\?\UNC\)" + full.substr(2);
  return LR"(\\?\)" + full;
}

int errnoFor(unsigned long code) {
  switch (code) {
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_NETWORK_ACCESS_DENIED:
    case ERROR_CANNOT_MAKE:
      return EACCES;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return EBUSY;
    case ERROR_WRITE_PROTECT:
      return EROFS;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
    case kDiskQuotaExceeded:
      return ENOSPC;
    case ERROR_DIRECTORY:
      return ENOTDIR;
    case ERROR_DIR_NOT_EMPTY:
      return ENOTEMPTY;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_INVALID_PARAMETER:
      return EINVAL;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    case ERROR_TOO_MANY_OPEN_FILES:
      return EMFILE;
    case ERROR_INVALID_HANDLE:
      return EBADF;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
      return EPIPE;
    case ERROR_NOT_SUPPORTED:
    case ERROR_INVALID_FUNCTION:
      return EOPNOTSUPP;
    case ERROR_NOT_SAME_DEVICE:
      return EXDEV;
    default:
      return 0;
  }
}

Error errorFrom(unsigned long code, std::string_view context) {
  if (const int err = errnoFor(code)) return Error::fromErrno(err, context);
  wchar_t* text = nullptr;
  const DWORD n =
      ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  // FormatMessageW allocates the text, which is freed below with LocalFree; when it yields no
  // message, the reason falls back to the decimal code.
  std::string reason = n > 0 ? fromWide({text, n}) : "system error " + std::to_string(code);
  if (text != nullptr) ::LocalFree(text);
  // Trailing line breaks and periods are trimmed, so the reason reads as one clause after the
  // context.
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' || reason.back() == '.')) {
    reason.pop_back();
  }
  // The code stays inspectable through code() and is().
  return Error::withCode(context.empty() ? reason : std::string(context) + ": " + reason,
                         std::error_code(static_cast<int>(code), std::system_category()));
}

Error lastError(std::string_view context) { return errorFrom(::GetLastError(), context); }

}  // namespace parlix::win32
