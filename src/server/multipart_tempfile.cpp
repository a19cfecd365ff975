/*
 * Creates the file that holds an upload's content. It first tries an unnamed O_TMPFILE file in the
 * folder, and otherwise an exclusively created hidden name with a random suffix. Content is then
 * written through the descriptor and finally published under a path without replacing any existing
 * entry. Each object owns the descriptor and, until publishing, the hidden name. release closes
 * the one and unlinks the other, and both moves hand them over so only one object cleans up.
 */
#include "server/multipart_tempfile.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

namespace parlix {
namespace {

// The process umask still applies to these bits at creation.
constexpr mode_t kMode = 0666;

// Six characters, each drawn from 62 letters and digits by taking a random byte modulo 62.
std::string randomSuffix() {
  static constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char bytes[6] = {};
  if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
    // Unlikely; the exclusive creation still protects against collisions.
    static unsigned counter = 0;
    const unsigned seed = static_cast<unsigned>(getpid()) * 2654435761U + ++counter;
    // Spreads the fallback seed's bits over the six bytes. Names may repeat, but O_EXCL rejects
    // any clash and create tries again.
    for (size_t i = 0; i < sizeof bytes; ++i) bytes[i] = static_cast<unsigned char>(seed >> (i * 5));
  }
  std::string out;
  for (unsigned char b : bytes) out += kChars[b % (sizeof kChars - 1)];
  return out;
}

// True when an unnamed file cannot be made in this folder for a reason that
// a named one may not share.
bool unnamedUnsupported(int err) { return err == EOPNOTSUPP || err == EISDIR || err == EINVAL; }

}  // namespace

Result<MultipartTempFile> MultipartTempFile::create(const std::string& dir, bool preferUnnamed) {
  // An empty dir means the current directory.
  const std::string folder = dir.empty() ? "." : dir;
  if (preferUnnamed) {
    const int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, kMode);
    if (fd >= 0) return MultipartTempFile(fd, "");
    // Other errors, such as a denied permission, are returned instead of falling back to a named
    // file.
    if (!unnamedUnsupported(errno)) {
      return Error::fromErrno(errno, folder).wrap("failed to create temporary file");
    }
  }
  // Avoids a double slash: for "/tmp/", the prefix is "/tmp/.parlix-".
  const std::string prefix = folder + (folder.back() == '/' ? "" : "/") + ".parlix-";
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string path = prefix + randomSuffix() + ".part";
    // O_EXCL guarantees a new file, and O_NOFOLLOW refuses a symbolic link planted at the path.
    const int fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC | O_NOFOLLOW, kMode);
    if (fd >= 0) return MultipartTempFile(fd, std::move(path));
    // EEXIST is a name clash and leads to the next attempt, up to 100 in all.
    if (errno != EEXIST) return Error::fromErrno(errno, path).wrap("failed to create temporary file");
  }
  // Reached only after 100 clashes in a row.
  return Error::fromErrno(EEXIST, folder).wrap("failed to create temporary file");
}

MultipartTempFile::MultipartTempFile(MultipartTempFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      hidden_(std::move(other.hidden_)),
      published_(std::exchange(other.published_, false)) {
  // Cleared because a moved-from string's contents are unspecified; otherwise the source's
  // destructor could unlink the file.
  other.hidden_.clear();
}

MultipartTempFile& MultipartTempFile::operator=(MultipartTempFile&& other) noexcept {
  if (this != &other) {
    // Closes and unlinks this object's own file before taking over the other's.
    release();
    fd_ = std::exchange(other.fd_, -1);
    hidden_ = std::move(other.hidden_);
    other.hidden_.clear();
    published_ = std::exchange(other.published_, false);
  }
  return *this;
}

MultipartTempFile::~MultipartTempFile() { release(); }

void MultipartTempFile::release() {
  // A published file keeps its name. An unpublished hidden name is removed.
  if (!hidden_.empty() && !published_) ::unlink(hidden_.c_str());
  hidden_.clear();
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

Status MultipartTempFile::write(std::span<const char> data) {
  while (!data.empty()) {
    // Loops over short writes and retries on EINTR.
    const ssize_t n = ::write(fd_, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error::fromErrno(errno).wrap("failed to write temporary file");
    }
    data = data.subspan(static_cast<size_t>(n));
  }
  return {};
}

Status MultipartTempFile::publish(const std::string& path) {
  // A file publishes once. A moved-from object, whose fd is -1, fails here too.
  if (fd_ < 0 || published_) return Error::fromErrno(EBADF, path).wrap("failed to publish temporary file");
  if (hidden_.empty()) {
    // Linking an open unnamed file needs CAP_DAC_READ_SEARCH with
    // AT_EMPTY_PATH; the /proc link works for everyone else.
    int rc = ::linkat(fd_, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH);
    if (rc != 0 && (errno == ENOENT || errno == EPERM)) {
      char proc[64];
      std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd_);
      // AT_SYMLINK_FOLLOW makes linkat link the open file that the /proc entry refers to, not the
      // entry itself.
      rc = ::linkat(AT_FDCWD, proc, AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW);
    }
    if (rc != 0) return Error::fromErrno(errno, path).wrap("failed to publish temporary file");
  } else {
    // A hard link never replaces an entry; where the file system has no hard
    // links, a rename that refuses to replace does the same.
    if (::linkat(AT_FDCWD, hidden_.c_str(), AT_FDCWD, path.c_str(), 0) == 0) {
      ::unlink(hidden_.c_str());
    } else if (errno == EPERM || errno == EOPNOTSUPP || errno == EMLINK) {
      // RENAME_NOREPLACE fails with EEXIST when path exists, matching what the hard link reports.
      if (::renameat2(AT_FDCWD, hidden_.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) != 0) {
        return Error::fromErrno(errno, path).wrap("failed to publish temporary file");
      }
    } else {
      return Error::fromErrno(errno, path).wrap("failed to publish temporary file");
    }
    // The hidden name is gone by either route, so release must not unlink the published path's old
    // name.
    hidden_.clear();
  }
  // Blocks a second publish and keeps release from removing anything.
  published_ = true;
  return {};
}

}  // namespace parlix
