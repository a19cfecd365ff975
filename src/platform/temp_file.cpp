#include "platform/temp_file.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <utility>

#include "platform/fd_io.h"
#include "platform/log.h"

namespace parlix {
namespace {

constexpr int kHiddenNameAttempts = 100;

std::string hiddenCandidate() {
  static constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937_64 rng{std::random_device{}()};
  std::uniform_int_distribution<size_t> pick(0, sizeof kChars - 2);
  std::string s = ".parlix-XXXXXX.part";
  for (size_t i = 8; i < 14; ++i) s[i] = kChars[pick(rng)];
  return s;
}

// Calls attempt with fresh hidden names until one is not taken; 0 or the errno.
template <class Attempt>
int withHiddenName(Attempt attempt) {
  for (int i = 0; i < kHiddenNameAttempts; ++i) {
    const int err = attempt(hiddenCandidate());
    if (err != EEXIST) return err;
  }
  return EEXIST;
}

// O_TMPFILE is missing on this kernel or file system.
bool unnamedUnsupported(int err) { return err == EOPNOTSUPP || err == EISDIR || err == EINVAL; }

// True when name can only mean an entry of the folder it is used in: not
// empty, not "." or "..", no "/" and no NUL byte.
bool isSingleElement(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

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
    t.fd_ = ::openat(t.dirFd_, name.c_str(), O_CREAT | O_EXCL | O_NOFOLLOW | O_RDWR | O_CLOEXEC, mode);
    if (t.fd_ < 0) return errno;
    t.hiddenName_ = std::move(name);
    return 0;
  });
  if (err != 0) return fail(err, "open");
  return t;
}

TempFile::TempFile(TempFile&& other) noexcept
    : dir_(std::move(other.dir_)),
      dirFd_(std::exchange(other.dirFd_, -1)),
      fd_(std::exchange(other.fd_, -1)),
      hiddenName_(std::move(other.hiddenName_)),
      size_(std::exchange(other.size_, 0)),
      published_(std::exchange(other.published_, false)),
      renameNoReplace_(other.renameNoReplace_) {
  other.hiddenName_.clear();
}

TempFile& TempFile::operator=(TempFile&& other) noexcept {
  if (this != &other) {
    release();
    dir_ = std::move(other.dir_);
    dirFd_ = std::exchange(other.dirFd_, -1);
    fd_ = std::exchange(other.fd_, -1);
    hiddenName_ = std::move(other.hiddenName_);
    other.hiddenName_.clear();
    size_ = std::exchange(other.size_, 0);
    published_ = std::exchange(other.published_, false);
    renameNoReplace_ = other.renameNoReplace_;
  }
  return *this;
}

TempFile::~TempFile() { release(); }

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
  if (!hiddenName_.empty() && dirFd_ >= 0) removeHiddenName();
  hiddenName_.clear();
  closeAll();
}

void TempFile::discard() {
  if (published_) {
    closeAll();  // the file belongs to its folder now; only let go of the descriptors
    return;
  }
  release();
}

Status TempFile::write(std::string_view data) {
  if (fd_ < 0 || published_) return Error("failed to write temporary file: not open for writing");
  if (Status s = writeAll(fd_, data); !s.ok()) return s.error().wrap("failed to write temporary file");
  size_ += data.size();
  return {};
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

Status TempFile::checkNameable(const std::string& name) const {
  if (fd_ < 0) return Error("temporary file is not open");
  if (published_) return Error("already stored");
  if (!isSingleElement(name)) return Error("invalid file name");
  return {};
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

}  // namespace parlix
