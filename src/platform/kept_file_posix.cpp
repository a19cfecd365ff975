/*
 * Implements the kept-file calls with POSIX system calls. Every open passes O_NOFOLLOW and every
 * path stat uses lstat, so a symbolic link under a kept name fails instead of being followed. Both
 * identity calls format the same device:inode text, so an identity taken from an open descriptor
 * can be compared with one taken from a path.
 */
#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/kept_file.h"

namespace parlix {

Status createEmptyFile(const std::string& path) {
  // O_EXCL makes any existing entry, a link included, fail the call instead of being reused; the
  // descriptor is closed at once, leaving only the empty file.
  const int fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return Error::fromErrno(errno, "create " + path);
  ::close(fd);
  return {};
}

Result<int> openForAppend(const std::string& path) {
  // Without O_CREAT a missing file fails; O_APPEND puts every write at the current end of the
  // file.
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return Error::fromErrno(errno, "open " + path);
  return fd;
}

Result<uint64_t> sizeOfOpenFile(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return Error::fromErrno(errno, "stat");
  return static_cast<uint64_t>(st.st_size);
}

Result<uint64_t> regularFileSize(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return Error::fromErrno(errno, "stat " + path);
  if (!S_ISREG(st.st_mode)) return Error(fmt::format("{} is not a file", path));
  return static_cast<uint64_t>(st.st_size);
}

namespace {

std::string identityOf(const struct stat& st) {
  // Device 2049 and inode 131 give "2049:131".
  return fmt::format("{}:{}", static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino));
}

}  // namespace

Result<std::string> fileIdentity(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return Error::fromErrno(errno, "stat");
  return identityOf(st);
}

Result<std::string> fileIdentityAt(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return Error::fromErrno(errno, "stat " + path);
  if (!S_ISREG(st.st_mode)) return Error(fmt::format("{} is not a file", path));
  return identityOf(st);
}

Status removeFileIfPresent(const std::string& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return Error::fromErrno(errno, "remove " + path);
  return {};
}

std::vector<std::string> namesStartingWith(const std::string& dir, std::string_view prefix) {
  std::vector<std::string> out;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return out;
  while (const dirent* e = ::readdir(d)) {
    // readdir also returns "." and "..", which an empty prefix, or one starting with a dot, keeps.
    if (std::string_view(e->d_name).starts_with(prefix)) out.emplace_back(e->d_name);
  }
  ::closedir(d);
  return out;
}

}  // namespace parlix
