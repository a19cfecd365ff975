/*
 * Windows versions of the fs.h helpers, converting UTF-8 paths to wide strings for the Win32
 * calls. makeDirs skips the root that rootLength finds and creates each later folder with
 * CreateDirectoryW. replaceFile follows the POSIX route through a hidden TempFile. readFile reads
 * through a handle shared for read, write and delete. narrowFileMode does nothing.
 */
#include <cerrno>

#include "platform/fd_io.h"
#include "platform/fs.h"
#include "platform/temp_file.h"
#include "platform/win32_api.h"

namespace parlix {
namespace {

// Both slash kinds separate folders.
bool isSeparator(char c) { return c == '\\' || c == '/'; }

// The length of the root of path that is not a folder to create: "C:\",
// "\\server\share\", "\\?\C:\", or 0 for a relative path.
size_t rootLength(const std::string& path) {
  size_t at = 0;
  if (path.starts_with(R"(\\?\)")) at = 4;
  // With a drive letter, "C:\x" gives 3 and "\\?\C:\x" gives 7; "C:" alone gives 2.
  if (path.size() >= at + 2 && path[at + 1] == ':') return std::min(path.size(), at + 3);
  if (at == 0 && path.size() >= 2 && isSeparator(path[0]) && isSeparator(path[1])) {
    // \\server\share\ : two elements after the leading pair.
    size_t end = 2;
    // E.g. "\\srv\share\a" gives 12, the index just after "share\".
    for (int element = 0; element < 2 && end < path.size(); ++element) {
      while (end < path.size() && !isSeparator(path[end])) ++end;
      if (end < path.size()) ++end;
    }
    return end;
  }
  // A single leading separator is the current drive's root, of length 1.
  return (!path.empty() && isSeparator(path[0])) ? 1 : 0;
}

bool isFolder(const std::string& path) {
  const DWORD attrs = ::GetFileAttributesW(win32::widePath(path).c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace

Status makeDirs(const std::string& dir, mode_t /*mode*/) {
  const DWORD attrs = ::GetFileAttributesW(win32::widePath(dir).c_str());
  if (attrs != INVALID_FILE_ATTRIBUTES) {
    if ((attrs & FILE_ATTRIBUTE_DIRECTORY) != 0) return {};
    return Error::fromErrno(ENOTDIR, "mkdir " + dir);
  }
  // Each pass extends end to the next separator; the ++end steps past the separator found by the
  // previous pass.
  for (size_t end = rootLength(dir);; ++end) {
    end = std::min(dir.size(), end);
    while (end < dir.size() && !isSeparator(dir[end])) ++end;
    const std::string prefix = dir.substr(0, end);
    // Prefixes ending in a separator, such as "C:\" or one before a doubled separator, are not
    // created.
    if (!prefix.empty() && !isSeparator(prefix.back()) &&
        !::CreateDirectoryW(win32::widePath(prefix).c_str(), nullptr)) {
      const DWORD code = ::GetLastError();
      // An existing folder is fine, whatever CreateDirectory said about it.
      if (!isFolder(prefix)) {
        // ERROR_ALREADY_EXISTS with no folder there means a file holds the name, so it is reported
        // as Not a directory, as on POSIX.
        return code == ERROR_ALREADY_EXISTS ? Error::fromErrno(ENOTDIR, "mkdir " + prefix)
                                            : win32::errorFrom(code, "mkdir " + prefix);
      }
    }
    if (end >= dir.size()) return {};
  }
}

Status replaceFile(const std::string& path, std::string_view data, mode_t mode) {
  const size_t slash = path.find_last_of("\\/");
  // E.g. "C:\x\a.json" gives dir "C:\x"; a separator at index 0 is kept, giving dir "\".
  const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  Result<TempFile> tmp = TempFile::create(dir, mode, TempFile::Kind::HiddenName);
  if (!tmp) return tmp.error();
  // This path is only for messages; the file itself is reached through the descriptor.
  const std::string tmpPath = dir + "\\" + tmp->hiddenName();
  // Written through the descriptor so that errors name the temporary path.
  if (Status s = writeAll(tmp->fd(), data, "write " + tmpPath); !s.ok()) return s;
  if (Status s = tmp->sync(); !s.ok()) return s.error().wrap("sync " + tmpPath);
  if (Status s = tmp->replace(name); !s.ok()) return s.error().wrap("rename " + tmpPath + " " + path);
  return {};
}

Result<std::string> readFile(const std::string& path) {
  // The share flags let other programs write, rename or delete the file while it is being read.
  const HANDLE h =
      ::CreateFileW(win32::widePath(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return win32::lastError("open " + path);
  std::string content;
  char buf[16384];
  for (;;) {
    DWORD got = 0;
    if (!::ReadFile(h, buf, sizeof buf, &got, nullptr)) {
      // The error is taken before CloseHandle, so its code is the failed read's.
      const Error err = win32::lastError("read " + path);
      ::CloseHandle(h);
      return err;
    }
    if (got == 0) break;
    content.append(buf, got);
  }
  ::CloseHandle(h);
  return content;
}

std::string absolutePath(const std::string& path) {
  if (path.empty()) return path;
  const std::wstring wide = win32::toWide(path);
  // With no buffer, the call returns the length needed, counting the terminating null.
  const DWORD need = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (need == 0) return path;
  std::wstring full(need, L'\0');
  const DWORD got = ::GetFullPathNameW(wide.c_str(), need, full.data(), nullptr);
  // On success the second call returns the length without the null, so it is below need; a larger
  // answer means the needed length grew, and path is returned as it is.
  if (got == 0 || got >= need) return path;
  full.resize(got);
  return win32::fromWide(full);
}

Status requireFolder(const std::string& dir) {
  const DWORD attrs = ::GetFileAttributesW(win32::widePath(dir).c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) return win32::lastError(dir);
  if ((attrs & FILE_ATTRIBUTE_DIRECTORY) == 0) return Error::fromErrno(ENOTDIR, dir);
  return {};
}

// Always succeeds and leaves the file as it is.
Status narrowFileMode(int /*fd*/, mode_t /*mode*/) { return {}; }

}  // namespace parlix
