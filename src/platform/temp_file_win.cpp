// The Windows half of TempFile. Windows has no unnamed files, so every
// temporary file has a hidden name from the start, created exclusively
// (CREATE_NEW) and open without FILE_SHARE_DELETE:
//
// - While it is unnamed it is marked for deletion (FileDispositionInfo), so
//   the system removes it when its last handle closes, also when the process
//   is killed. Naming it clears the mark just before the rename; a failed
//   rename sets it again. (FILE_FLAG_DELETE_ON_CLOSE cannot be taken back,
//   so it would remove the published file as well.) Only a crash in the
//   moment between the two leaves the hidden file behind, for the sweep.
// - The open handle is the lock that dies with the process: a sweep opens a
//   hidden file for deletion, which fails with a sharing violation while its
//   creator holds it, and fails as well while it is marked for deletion.
// - Naming renames the open handle (FileRenameInfo) with ReplaceIfExists
//   FALSE for linkAs, TRUE for replace: the name is taken in one step or
//   not at all, never through an existing entry, and the handle stays open
//   for reading the content afterwards. MoveFileExW would need the file
//   closed (our handle refuses others the DELETE access a rename takes).
//
// The permission bits of create() have no meaning here: the file gets the
// access rules its folder passes on.

#include <fcntl.h>
#include <fmt/format.h>
#include <io.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/fd_io.h"
#include "platform/log.h"
#include "platform/temp_file.h"
#include "platform/temp_file_names.h"
#include "platform/win32_api.h"

namespace parlix {
namespace {

HANDLE handleOf(int fd) { return fd >= 0 ? reinterpret_cast<HANDLE>(::_get_osfhandle(fd)) : INVALID_HANDLE_VALUE; }

bool markForDeletion(HANDLE h, bool on) {
  FILE_DISPOSITION_INFO info{};
  info.DeleteFile = on ? TRUE : FALSE;
  return ::SetFileInformationByHandle(h, FileDispositionInfo, &info, sizeof info) != 0;
}

// Shows or hides the file in the folder's listing.
bool setHidden(HANDLE h, bool on) {
  FILE_BASIC_INFO info{};  // zero times: left as they are
  info.FileAttributes = on ? FILE_ATTRIBUTE_HIDDEN : FILE_ATTRIBUTE_NORMAL;
  return ::SetFileInformationByHandle(h, FileBasicInfo, &info, sizeof info) != 0;
}

// Renames the open file to target (a full path); 0 or the Win32 error.
DWORD renameOpenFile(HANDLE h, const std::wstring& target, bool replaceExisting) {
  const size_t bytes = target.size() * sizeof(wchar_t);
  std::vector<std::byte> buf(sizeof(FILE_RENAME_INFO) + bytes);
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buf.data());
  info->ReplaceIfExists = replaceExisting ? TRUE : FALSE;
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(bytes);
  std::memcpy(info->FileName, target.data(), bytes);
  if (::SetFileInformationByHandle(h, FileRenameInfo, info, static_cast<DWORD>(buf.size()))) return 0;
  return ::GetLastError();
}

std::string joinPath(const std::string& dir, const std::string& name) {
  return dir.empty() || dir.back() == '\\' || dir.back() == '/' ? dir + name : dir + "\\" + name;
}

}  // namespace

Result<TempFile> TempFile::create(const std::string& dir, mode_t /*mode*/, Kind /*kind*/) {
  auto fail = [&](const Error& err) { return err.wrap(fmt::format("failed to create temporary file in {}", dir)); };
  const DWORD attrs = ::GetFileAttributesW(win32::widePath(dir).c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) return fail(win32::lastError("open folder"));
  if ((attrs & FILE_ATTRIBUTE_DIRECTORY) == 0) return fail(Error::fromErrno(ENOTDIR, "open folder"));
  TempFile t;
  t.dir_ = dir;
  for (int i = 0; i < kHiddenNameAttempts; ++i) {
    std::string name = hiddenTempCandidate();
    const HANDLE h = ::CreateFileW(win32::widePath(joinPath(dir, name)).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                                   FILE_SHARE_READ, nullptr, CREATE_NEW, FILE_ATTRIBUTE_HIDDEN, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      const DWORD code = ::GetLastError();
      if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS) continue;
      return fail(win32::errorFrom(code, "open"));
    }
    // Best effort: where the mark cannot be set, release() removes the file
    // and the sweep takes what a crash left.
    markForDeletion(h, true);
    t.fd_ = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDWR | _O_BINARY);
    if (t.fd_ < 0) {
      ::CloseHandle(h);
      return fail(Error::fromErrno(EMFILE, "open"));
    }
    t.hiddenName_ = std::move(name);
    return t;
  }
  return fail(Error::fromErrno(EEXIST, "open"));
}

// The adopted file is not marked for deletion: a crash before it is named
// leaves it where it was, as its owner expects of a file it keeps across
// requests, and it is never marked afterwards: its owner removes it.
Result<TempFile> TempFile::adopt(const std::string& dir, const std::string& name) {
  auto fail = [&](const Error& err) { return err.wrap(fmt::format("failed to open {}", joinPath(dir, name))); };
  if (!isSingleElement(name)) return fail(Error("invalid file name"));
  const HANDLE h = ::CreateFileW(win32::widePath(joinPath(dir, name)).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                                 FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fail(win32::lastError("open"));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(h, &info)) {
    Error err = win32::lastError("stat");
    ::CloseHandle(h);
    return fail(err);
  }
  if ((info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
    ::CloseHandle(h);
    return fail(Error::fromErrno(EINVAL, "open"));
  }
  TempFile t;
  t.dir_ = dir;
  t.fd_ = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDWR | _O_BINARY);
  if (t.fd_ < 0) {
    ::CloseHandle(h);
    return fail(Error::fromErrno(EMFILE, "open"));
  }
  t.hiddenName_ = name;
  t.adopted_ = true;
  t.size_ = (uint64_t{info.nFileSizeHigh} << 32U) | info.nFileSizeLow;
  return t;
}

std::string TempFile::pathOf(const std::string& name) const { return joinPath(dir_, name); }

void TempFile::removeHiddenName() {
  const HANDLE h = handleOf(fd_);
  // Marked for deletion, the file goes when the handle closes (closeAll).
  if (h == INVALID_HANDLE_VALUE || !markForDeletion(h, true)) {
    const std::string path = pathOf(hiddenName_);
    closeAll();
    if (!::DeleteFileW(win32::widePath(path).c_str()) && ::GetLastError() != ERROR_FILE_NOT_FOUND) {
      logf("failed to remove temporary file {}: {}", path, win32::lastError().message());
    }
  }
  hiddenName_.clear();
}

void TempFile::closeAll() noexcept {
  if (fd_ >= 0) ::_close(fd_);
  fd_ = -1;
}

void TempFile::release() noexcept {
  if (!hiddenName_.empty() && !adopted_) removeHiddenName();
  closeAll();
}

// A temporary file here lives only as long as its handle (it is marked for
// deletion while unnamed): it stays open.
Status TempFile::park() { return Error("a temporary file stays open on this system"); }

Status TempFile::unpark() { return {}; }

Result<int> TempFile::openForReading() const {
  if (fd_ < 0) return Error("temporary file is not open");
  return duplicateFd(fd_);
}

Status TempFile::sync() {
  const HANDLE h = handleOf(fd_);
  if (h == INVALID_HANDLE_VALUE) return Error("temporary file is not open");
  if (!::FlushFileBuffers(h)) return win32::lastError();
  return {};
}

namespace {

// Names the hidden file open as h: shown, no longer marked for deletion,
// renamed to target. On failure everything is put back (an adopted file was
// never marked, and stays so) and the Win32 error returned; 0 on success.
DWORD nameFile(HANDLE h, const std::wstring& target, bool replaceExisting, bool adopted) {
  setHidden(h, false);
  markForDeletion(h, false);
  const DWORD err = renameOpenFile(h, target, replaceExisting);
  if (err != 0) {
    if (!adopted) markForDeletion(h, true);
    setHidden(h, true);
  }
  return err;
}

}  // namespace

Status TempFile::linkAs(const std::string& name) {
  if (Status s = checkNameable(name); !s.ok()) return s;
  if (const DWORD err = nameFile(handleOf(fd_), win32::widePath(pathOf(name)), false, adopted_)) {
    // A folder, or an entry marked for deletion, holds the name as well.
    if (err == ERROR_ACCESS_DENIED &&
        ::GetFileAttributesW(win32::widePath(pathOf(name)).c_str()) != INVALID_FILE_ATTRIBUTES) {
      return Error::fromErrno(EEXIST);
    }
    return win32::errorFrom(err);
  }
  hiddenName_.clear();
  published_ = true;
  return {};
}

Status TempFile::replace(const std::string& name) {
  if (Status s = checkNameable(name); !s.ok()) return s;
  const HANDLE h = handleOf(fd_);
  if (const DWORD err = nameFile(h, win32::widePath(pathOf(name)), true, adopted_)) return win32::errorFrom(err);
  hiddenName_.clear();
  published_ = true;
  // Make the rename itself durable; the new content is in place either way.
  ::FlushFileBuffers(h);
  return {};
}

namespace {

// Removes the hidden file at path when nobody holds it. True when it was
// removed.
bool removeIfStale(const std::string& path) {
  // Opening for deletion fails while the creator holds the file (it shares
  // no DELETE access) or while it is already marked for deletion; a
  // symlink is opened as itself and left alone below.
  const HANDLE h = ::CreateFileW(win32::widePath(path).c_str(), DELETE | FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  bool removed = false;
  BY_HANDLE_FILE_INFORMATION info{};
  if (::GetFileInformationByHandle(h, &info) &&
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0) {
    if (markForDeletion(h, true)) {
      removed = true;
    } else {
      logf("failed to remove stale temporary file {}: {}", path, win32::lastError().message());
    }
  }
  ::CloseHandle(h);
  return removed;
}

}  // namespace

Result<size_t> removeStaleTempFiles(const std::string& dir) {
  auto fail = [&](const Error& err) {
    return err.wrap(fmt::format("failed to remove stale temporary files in {}", dir));
  };
  const DWORD attrs = ::GetFileAttributesW(win32::widePath(dir).c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) return fail(win32::lastError("open folder"));
  if ((attrs & FILE_ATTRIBUTE_DIRECTORY) == 0) return fail(Error::fromErrno(ENOTDIR, "open folder"));
  WIN32_FIND_DATAW entry{};
  const HANDLE find = ::FindFirstFileExW(win32::widePath(joinPath(dir, "*")).c_str(), FindExInfoBasic, &entry,
                                         FindExSearchNameMatch, nullptr, 0);
  if (find == INVALID_HANDLE_VALUE) {
    if (::GetLastError() == ERROR_FILE_NOT_FOUND) return size_t{0};
    return fail(win32::lastError("read folder"));
  }
  size_t removed = 0;
  do {
    const std::string name = win32::fromWide(entry.cFileName);
    if ((entry.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0 &&
        TempFile::isHiddenName(name) && removeIfStale(joinPath(dir, name))) {
      ++removed;
    }
  } while (::FindNextFileW(find, &entry));
  ::FindClose(find);
  return removed;
}

}  // namespace parlix
