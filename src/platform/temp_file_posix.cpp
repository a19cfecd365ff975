#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "platform/fd_io.h"
#include "platform/log.h"
#include "platform/temp_file.h"
#include "platform/temp_file_names.h"

namespace parlix {
namespace {

// The lock that marks a temporary file as in use, taken without waiting.
// 0, EWOULDBLOCK when someone else holds it, or another errno when the file
// system has no such locks.
int lockExclusive(int fd) {
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

// True when name in dirFd is the very file open as fd (not removed or
// replaced meanwhile).
bool nameIsFile(int dirFd, const char* name, int fd) {
  struct stat byName {};
  struct stat byFd {};
  return ::fstatat(dirFd, name, &byName, AT_SYMLINK_NOFOLLOW) == 0 && ::fstat(fd, &byFd) == 0 &&
         byName.st_dev == byFd.st_dev && byName.st_ino == byFd.st_ino;
}

// Creates the hidden file name in dirFd and locks it; the descriptor, or -1
// with errno set (EEXIST: try another name). A sweep may take the lock of a
// file that was just created, before its creator does, and remove it; the
// name is then given up and another one tried.
int createLocked(int dirFd, const std::string& name, mode_t mode) {
  const int fd = ::openat(dirFd, name.c_str(), O_CREAT | O_EXCL | O_NOFOLLOW | O_RDWR | O_CLOEXEC, mode);
  if (fd < 0) return -1;
  const int err = lockExclusive(fd);
  // Without locks on this file system the file is kept unlocked; a sweep
  // there cannot take a lock either and leaves every file alone.
  if (err != EWOULDBLOCK && nameIsFile(dirFd, name.c_str(), fd)) return fd;
  ::close(fd);  // the sweep that holds or held the lock removes the name
  errno = EEXIST;
  return -1;
}

// Calls attempt with fresh hidden names until one is not taken; 0 or the errno.
template <class Attempt>
int withHiddenName(Attempt attempt) {
  for (int i = 0; i < kHiddenNameAttempts; ++i) {
    const int err = attempt(hiddenTempCandidate());
    if (err != EEXIST) return err;
  }
  return EEXIST;
}

// O_TMPFILE is missing on this kernel or file system.
bool unnamedUnsupported(int err) { return err == EOPNOTSUPP || err == EISDIR || err == EINVAL; }

std::string errnoText(int err) { return std::error_code(err, std::generic_category()).message(); }

}  // namespace

Result<TempFile> TempFile::create(const std::string& dir, mode_t mode, Kind kind) {
  auto fail = [&](int err, std::string_view step) {
    return Error::fromErrno(err, step).wrap(fmt::format("failed to create temporary file in {}", dir));
  };
  TempFile t;
  t.dir_ = dir;
  t.dirFd_ = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (t.dirFd_ < 0) return fail(errno, "open folder");
  if (kind == Kind::Auto) {
    t.fd_ = ::openat(t.dirFd_, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
    if (t.fd_ >= 0) return t;
    if (!unnamedUnsupported(errno)) return fail(errno, "open");
  }
  const int err = withHiddenName([&](std::string name) {
    t.fd_ = createLocked(t.dirFd_, name, mode);
    if (t.fd_ < 0) return errno;
    t.hiddenName_ = std::move(name);
    return 0;
  });
  if (err != 0) return fail(err, "open");
  return t;
}

Result<TempFile> TempFile::adopt(const std::string& dir, const std::string& name) {
  TempFile t;
  t.dir_ = dir;
  auto fail = [&](int err, std::string_view step) {
    return Error::fromErrno(err, step).wrap(fmt::format("failed to open {}", t.pathOf(name)));
  };
  if (!isSingleElement(name)) return Error("invalid file name").wrap(fmt::format("failed to open {}", t.pathOf(name)));
  t.dirFd_ = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (t.dirFd_ < 0) return fail(errno, "open folder");
  t.fd_ = ::openat(t.dirFd_, name.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  if (t.fd_ < 0) return fail(errno, "open");
  struct stat st {};
  if (::fstat(t.fd_, &st) != 0) return fail(errno, "stat");
  if (!S_ISREG(st.st_mode)) return fail(EINVAL, "open");
  t.hiddenName_ = name;
  t.adopted_ = true;
  t.size_ = static_cast<uint64_t>(st.st_size);
  return t;
}

std::string TempFile::pathOf(const std::string& name) const {
  return dir_.empty() || dir_.back() == '/' ? dir_ + name : dir_ + "/" + name;
}

void TempFile::removeHiddenName() {
  if (::unlinkat(dirFd_, hiddenName_.c_str(), 0) != 0 && errno != ENOENT) {
    logf("failed to remove temporary file {}: {}", pathOf(hiddenName_), errnoText(errno));
  }
  hiddenName_.clear();
}

void TempFile::closeAll() noexcept {
  if (fd_ >= 0) ::close(fd_);
  if (dirFd_ >= 0) ::close(dirFd_);
  fd_ = -1;
  dirFd_ = -1;
}

void TempFile::release() noexcept {
  if (adopted_) {
    // The hidden name is the owner's: never removed here.
  } else if (parked_ && !hiddenName_.empty()) {
    // No folder descriptor is held while parked: remove the name by its path.
    const std::string path = pathOf(hiddenName_);
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
      logf("failed to remove temporary file {}: {}", path, errnoText(errno));
    }
  } else if (!hiddenName_.empty() && dirFd_ >= 0) {
    removeHiddenName();
  }
  hiddenName_.clear();
  parked_ = false;
  closeAll();
}

Status TempFile::park() {
  if (parked_) return {};
  if (fd_ < 0 || published_) return Error("temporary file is not open");
  if (hiddenName_.empty()) {
    if (const int err = nameHidden()) return Error::fromErrno(err, "name");
  }
  closeAll();
  parked_ = true;
  return {};
}

Status TempFile::unpark() {
  if (!parked_) return {};
  auto fail = [&](int err, std::string_view step) {
    closeAll();
    return Error::fromErrno(err, step).wrap(fmt::format("failed to reopen temporary file {}", pathOf(hiddenName_)));
  };
  dirFd_ = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd_ < 0) return fail(errno, "open folder");
  fd_ = ::openat(dirFd_, hiddenName_.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  if (fd_ < 0) return fail(errno, "open");
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return fail(errno, "stat");
  if (!S_ISREG(st.st_mode)) return fail(EINVAL, "open");
  (void)lockExclusive(fd_);
  if (::lseek(fd_, 0, SEEK_END) < 0) return fail(errno, "seek");
  parked_ = false;
  return {};
}

Result<int> TempFile::openForReading() const {
  if (!parked_) {
    if (fd_ < 0) return Error("temporary file is not open");
    return duplicateFd(fd_);
  }
  const std::string path = pathOf(hiddenName_);
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return Error::fromErrno(errno, "open " + path);
  return fd;
}

Status TempFile::sync() {
  if (fd_ < 0) return Error("temporary file is not open");
  if (::fsync(fd_) != 0) return Error::fromErrno(errno);
  return {};
}

int TempFile::linkUnnamed(const std::string& name) const {
  // The /proc path works without privileges; AT_EMPTY_PATH is the way when
  // /proc is not mounted. A link never replaces its target and never follows
  // a symlink there.
  const std::string self = fmt::format("/proc/self/fd/{}", fd_);
  if (::linkat(AT_FDCWD, self.c_str(), dirFd_, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
  if (errno != ENOENT) return errno;
  if (::linkat(fd_, "", dirFd_, name.c_str(), AT_EMPTY_PATH) == 0) return 0;
  return errno;
}

int TempFile::nameHidden() {
  (void)lockExclusive(fd_);  // before the name is visible to a sweep
  return withHiddenName([&](std::string name) {
    if (const int err = linkUnnamed(name)) return err;
    hiddenName_ = std::move(name);
    return 0;
  });
}

int TempFile::placeAt(const std::string& name) {
  if (hiddenName_.empty()) return linkUnnamed(name);
  if (renameNoReplace_) {
    if (::renameat2(dirFd_, hiddenName_.c_str(), dirFd_, name.c_str(), RENAME_NOREPLACE) == 0) {
      hiddenName_.clear();
      return 0;
    }
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return errno;
    renameNoReplace_ = false;  // this file system cannot; a hard link can do the same
  }
  if (::linkat(dirFd_, hiddenName_.c_str(), dirFd_, name.c_str(), 0) != 0) return errno;
  removeHiddenName();
  return 0;
}

Status TempFile::linkAs(const std::string& name) {
  if (Status s = checkNameable(name); !s.ok()) return s;
  if (const int err = placeAt(name)) return Error::fromErrno(err);
  published_ = true;
  return {};
}

Status TempFile::replace(const std::string& name) {
  if (Status s = checkNameable(name); !s.ok()) return s;
  // Only a name can be renamed over another one.
  if (hiddenName_.empty()) {
    if (const int err = nameHidden()) return Error::fromErrno(err);
  }
  if (::renameat(dirFd_, hiddenName_.c_str(), dirFd_, name.c_str()) != 0) return Error::fromErrno(errno);
  hiddenName_.clear();
  published_ = true;
  // Make the rename itself durable; the new content is in place either way.
  ::fsync(dirFd_);
  return {};
}

namespace {

// Removes the hidden file name in dirFd when nobody holds its lock. True
// when it was removed.
bool removeIfStale(int dirFd, const std::string& dir, const char* name) {
  const int fd = ::openat(dirFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;  // gone meanwhile, a symlink, or unreadable: left alone
  bool removed = false;
  struct stat st {};
  // Holding the lock, the file is nobody's: its creator, should it be just
  // starting, finds its name gone or the lock taken and picks another name.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && lockExclusive(fd) == 0 && nameIsFile(dirFd, name, fd)) {
    if (::unlinkat(dirFd, name, 0) == 0) {
      removed = true;
    } else if (errno != ENOENT) {
      logf("failed to remove stale temporary file {}/{}: {}", dir, name, errnoText(errno));
    }
  }
  ::close(fd);
  return removed;
}

}  // namespace

Result<size_t> removeStaleTempFiles(const std::string& dir) {
  auto fail = [&](int err, std::string_view step) {
    return Error::fromErrno(err, step).wrap(fmt::format("failed to remove stale temporary files in {}", dir));
  };
  const int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) return fail(errno, "open folder");
  const int listFd = ::fcntl(dirFd, F_DUPFD_CLOEXEC, 0);
  DIR* list = listFd >= 0 ? ::fdopendir(listFd) : nullptr;
  if (list == nullptr) {
    const int err = errno;
    if (listFd >= 0) ::close(listFd);
    ::close(dirFd);
    return fail(err, "read folder");
  }
  size_t removed = 0;
  while (const dirent* entry = ::readdir(list)) {
    if (TempFile::isHiddenName(entry->d_name) && removeIfStale(dirFd, dir, entry->d_name)) ++removed;
  }
  ::closedir(list);
  ::close(dirFd);
  return removed;
}

}  // namespace parlix
