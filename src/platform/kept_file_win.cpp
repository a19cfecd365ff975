// Files are opened with FILE_FLAG_OPEN_REPARSE_POINT, so that a link placed
// under a kept name is met as itself and refused, never followed.

#include <fcntl.h>
#include <fmt/format.h>
#include <io.h>

#include <cerrno>

#include "platform/kept_file.h"
#include "platform/win32_api.h"

namespace parlix {
namespace {

// A plain file has neither the folder bit nor the reparse-point bit, so folders and links of any
// kind are refused.
bool isPlainFile(DWORD attrs) { return (attrs & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0; }

std::string identityOf(const BY_HANDLE_FILE_INFORMATION& info) {
  // Writes the volume serial, then the 64-bit file index built from its two halves: serial 7, high
  // 1 and low 2 give "7:4294967298".
  return fmt::format("{}:{}", info.dwVolumeSerialNumber, (uint64_t{info.nFileIndexHigh} << 32U) | info.nFileIndexLow);
}

}  // namespace

Status createEmptyFile(const std::string& path) {
  // CREATE_NEW fails when any entry already has the name; the file is made hidden and its handle
  // is closed at once.
  const HANDLE h = ::CreateFileW(win32::widePath(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 nullptr, CREATE_NEW, FILE_ATTRIBUTE_HIDDEN, nullptr);
  if (h == INVALID_HANDLE_VALUE) return win32::lastError("create " + path);
  ::CloseHandle(h);
  return {};
}

Result<int> openForAppend(const std::string& path) {
  const HANDLE h = ::CreateFileW(win32::widePath(path).c_str(), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return win32::lastError("open " + path);
  BY_HANDLE_FILE_INFORMATION info{};
  // FILE_FLAG_OPEN_REPARSE_POINT opens a link as itself, and this check then refuses it, or a
  // folder, before any byte can be appended.
  if (!::GetFileInformationByHandle(h, &info) || !isPlainFile(info.dwFileAttributes)) {
    ::CloseHandle(h);
    return Error(fmt::format("open {}: not a file", path));
  }
  // The C descriptor takes over the handle, so closing the descriptor closes the handle; only when
  // this conversion fails is the handle still this function's to close.
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY | _O_APPEND | _O_BINARY);
  if (fd < 0) {
    ::CloseHandle(h);
    // The failed conversion is reported as EMFILE, too many open files.
    return Error::fromErrno(EMFILE, "open " + path);
  }
  return fd;
}

Result<uint64_t> sizeOfOpenFile(int fd) {
  LARGE_INTEGER size{};
  // Borrows the handle behind the descriptor without closing it.
  const auto h = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
  if (h == INVALID_HANDLE_VALUE || !::GetFileSizeEx(h, &size)) return win32::lastError("stat");
  return static_cast<uint64_t>(size.QuadPart);
}

Result<uint64_t> regularFileSize(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!::GetFileAttributesExW(win32::widePath(path).c_str(), GetFileExInfoStandard, &data)) {
    return win32::lastError("stat " + path);
  }
  if (!isPlainFile(data.dwFileAttributes)) return Error(fmt::format("{} is not a file", path));
  // The size comes in two 32-bit halves: high 1 and low 5 give 4294967301 bytes.
  return (uint64_t{data.nFileSizeHigh} << 32U) | data.nFileSizeLow;
}

Result<std::string> fileIdentity(int fd) {
  const auto h = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
  BY_HANDLE_FILE_INFORMATION info{};
  if (h == INVALID_HANDLE_VALUE || !::GetFileInformationByHandle(h, &info)) return win32::lastError("stat");
  return identityOf(info);
}

Result<std::string> fileIdentityAt(const std::string& path) {
  // No access asked: only the attributes are read, whoever holds the file.
  const HANDLE h =
      ::CreateFileW(win32::widePath(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return win32::lastError("stat " + path);
  BY_HANDLE_FILE_INFORMATION info{};
  const bool read = ::GetFileInformationByHandle(h, &info) != 0;
  // The error is captured before CloseHandle, which could replace the last error code.
  Error failure = read ? Error("") : win32::lastError("stat " + path);
  ::CloseHandle(h);
  if (!read) return failure;
  if (!isPlainFile(info.dwFileAttributes)) return Error(fmt::format("{} is not a file", path));
  return identityOf(info);
}

Status removeFileIfPresent(const std::string& path) {
  if (!::DeleteFileW(win32::widePath(path).c_str())) {
    const DWORD code = ::GetLastError();
    // A missing file and a missing folder on the way both count as already removed.
    if (code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND) return win32::errorFrom(code, "remove " + path);
  }
  return {};
}

std::vector<std::string> namesStartingWith(const std::string& dir, std::string_view prefix) {
  std::vector<std::string> out;
  std::string pattern = dir;
  // A separator is added only when dir lacks one; the * then matches every name.
  if (!pattern.empty() && pattern.back() != '\\' && pattern.back() != '/') pattern += '\\';
  pattern += '*';
  WIN32_FIND_DATAW found{};
  const HANDLE h = ::FindFirstFileW(win32::widePath(pattern).c_str(), &found);
  if (h == INVALID_HANDLE_VALUE) return out;
  do {
    std::string name = win32::fromWide(found.cFileName);
    // The comparison is on the UTF-8 form of each name, byte for byte.
    if (name.starts_with(prefix)) out.push_back(std::move(name));
  } while (::FindNextFileW(h, &found));
  ::FindClose(h);
  return out;
}

}  // namespace parlix
