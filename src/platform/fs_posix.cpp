/*
 * POSIX file-system helpers. makeDirs walks the path prefix by prefix. replaceFile writes a hidden
 * TempFile in the target's folder, syncs it, and renames it over the target. readFile reads a
 * whole file without waiting on a FIFO. absolutePath, requireFolder and narrowFileMode wrap
 * getcwd, stat and fchmod.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "platform/fd_io.h"
#include "platform/fs.h"
#include "platform/temp_file.h"

namespace parlix {

Status makeDirs(const std::string& dir, mode_t mode) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return Error::fromErrno(ENOTDIR, "mkdir " + dir);
  }
  // The search starts at index 1 so that "/a/b" first tries "/a", not an empty name.
  for (size_t end = dir.find('/', 1);; end = dir.find('/', end + 1)) {
    const std::string prefix = dir.substr(0, end);
    if (!prefix.empty() && prefix.back() != '/' && ::mkdir(prefix.c_str(), mode) != 0) {
      const int err = errno;
      // An existing folder is fine, whatever mkdir said about it.
      if (::stat(prefix.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        // EEXIST with no folder there means some other entry holds the name, so it is reported as
        // Not a directory.
        return Error::fromErrno(err == EEXIST ? ENOTDIR : err, "mkdir " + prefix);
      }
    }
    if (end == std::string::npos) return {};
  }
}

Status replaceFile(const std::string& path, std::string_view data, mode_t mode) {
  const size_t slash = path.rfind('/');
  // E.g. "/x/config.json" gives dir "/x" and name "config.json"; "/f" gives dir "/"; a bare name
  // uses ".".
  const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  // A hidden name from the start: the file is renamed, not linked.
  Result<TempFile> tmp = TempFile::create(dir, mode, TempFile::Kind::HiddenName);
  if (!tmp) return tmp.error();
  // This path is only for messages; the file itself is reached through the descriptor.
  const std::string tmpPath = dir + "/" + tmp->hiddenName();
  // Written through the descriptor so that errors name the temporary path.
  if (Status s = writeAll(tmp->fd(), data, "write " + tmpPath); !s.ok()) return s;
  if (Status s = tmp->sync(); !s.ok()) return s.error().wrap("sync " + tmpPath);
  if (Status s = tmp->replace(name); !s.ok()) return s.error().wrap("rename " + tmpPath + " " + path);
  return {};
}

Result<std::string> readFile(const std::string& path) {
  // O_NONBLOCK: a FIFO placed there must not stall the start of the program.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return Error::fromErrno(errno, "open " + path);
  // The descriptor is closed whether or not reading failed, and the result is passed on as it is.
  Result<std::string> content = readAll(fd, "read " + path);
  ::close(fd);
  return content;
}

std::string absolutePath(const std::string& path) {
  // An empty path stays empty rather than becoming the working folder.
  if (path.empty() || path.front() == '/') return path;
  char cwd[PATH_MAX];
  if (::getcwd(cwd, sizeof cwd) == nullptr) return path;
  // No normalising takes place: "../x" in /home/u becomes "/home/u/../x".
  return std::string(cwd) + "/" + path;
}

Status requireFolder(const std::string& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return Error::fromErrno(errno, dir);
  if (!S_ISDIR(st.st_mode)) return Error::fromErrno(ENOTDIR, dir);
  return {};
}

Status narrowFileMode(int fd, mode_t mode) {
  struct stat st {};
  // Keeps only the bits present both in the file and in mode; e.g. a 0644 file with mode 0600
  // becomes 0600. A failing fstat is also reported as fchmod.
  if (::fstat(fd, &st) != 0 || ::fchmod(fd, st.st_mode & mode & 07777) != 0) return Error::fromErrno(errno, "fchmod");
  return {};
}

}  // namespace parlix
