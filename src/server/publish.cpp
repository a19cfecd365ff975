#include "server/publish.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <random>
#include <utility>

#include "platform/log.h"
#include "server/naming.h"

namespace parlix {
namespace {

constexpr int kHiddenNameAttempts = 100;

std::string randomSuffix() {
  static constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937_64 rng{std::random_device{}()};
  std::uniform_int_distribution<size_t> pick(0, sizeof kChars - 2);
  std::string s(6, ' ');
  for (char& c : s) c = kChars[pick(rng)];
  return s;
}

// O_TMPFILE is missing on this kernel or file system.
bool unnamedUnsupported(int err) { return err == EOPNOTSUPP || err == EISDIR || err == EINVAL; }

bool isSingleElement(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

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
  for (int attempt = 0; attempt < kHiddenNameAttempts; ++attempt) {
    std::string name = ".parlix-" + randomSuffix() + ".part";
    t.fd_ = ::openat(t.dirFd_, name.c_str(), O_CREAT | O_EXCL | O_NOFOLLOW | O_RDWR | O_CLOEXEC, mode);
    if (t.fd_ >= 0) {
      t.hiddenName_ = std::move(name);
      return t;
    }
    if (errno != EEXIST) return fail(errno, "open");
  }
  return fail(EEXIST, "open");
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

void TempFile::release() noexcept {
  if (!hiddenName_.empty() && dirFd_ >= 0) {
    if (::unlinkat(dirFd_, hiddenName_.c_str(), 0) != 0 && errno != ENOENT) {
      logf("failed to remove temporary file {}: {}", joinSavePath(dir_, hiddenName_),
           std::error_code(errno, std::generic_category()).message());
    }
  }
  hiddenName_.clear();
  if (fd_ >= 0) ::close(fd_);
  if (dirFd_ >= 0) ::close(dirFd_);
  fd_ = -1;
  dirFd_ = -1;
}

void TempFile::discard() {
  if (published_) {
    // The file belongs to its folder now; only let go of the descriptors.
    if (fd_ >= 0) ::close(fd_);
    if (dirFd_ >= 0) ::close(dirFd_);
    fd_ = -1;
    dirFd_ = -1;
    return;
  }
  release();
}

Status TempFile::write(std::string_view data) {
  if (fd_ < 0 || published_) return Error("failed to write temporary file: not open for writing");
  while (!data.empty()) {
    const ssize_t n = ::write(fd_, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error::fromErrno(errno, "write").wrap("failed to write temporary file");
    }
    data.remove_prefix(static_cast<size_t>(n));
    size_ += static_cast<uint64_t>(n);
  }
  return {};
}

Result<size_t> TempFile::readAt(uint64_t offset, std::span<char> buf) const {
  if (fd_ < 0) return Error("failed to read temporary file: not open");
  for (;;) {
    const ssize_t n = ::pread(fd_, buf.data(), buf.size(), static_cast<off_t>(offset));
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return Error::fromErrno(errno, "read").wrap("failed to read temporary file");
  }
}

int TempFile::placeAt(const std::string& candidate) {
  if (hiddenName_.empty()) {
    // Link the unnamed file into the folder. The /proc path works without
    // privileges; AT_EMPTY_PATH is the way when /proc is not mounted. A link
    // never replaces its target and never follows a symlink there.
    const std::string self = fmt::format("/proc/self/fd/{}", fd_);
    if (::linkat(AT_FDCWD, self.c_str(), dirFd_, candidate.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
    if (errno != ENOENT) return errno;
    if (::linkat(fd_, "", dirFd_, candidate.c_str(), AT_EMPTY_PATH) == 0) return 0;
    return errno;
  }
  if (renameNoReplace_) {
    if (::renameat2(dirFd_, hiddenName_.c_str(), dirFd_, candidate.c_str(), RENAME_NOREPLACE) == 0) {
      hiddenName_.clear();
      return 0;
    }
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return errno;
    renameNoReplace_ = false;  // this file system cannot; a hard link can do the same
  }
  if (::linkat(dirFd_, hiddenName_.c_str(), dirFd_, candidate.c_str(), 0) != 0) return errno;
  if (::unlinkat(dirFd_, hiddenName_.c_str(), 0) != 0) {
    logf("failed to remove temporary file {}: {}", joinSavePath(dir_, hiddenName_),
         std::error_code(errno, std::generic_category()).message());
  }
  hiddenName_.clear();
  return 0;
}

Result<StoredFile> TempFile::publish(std::string_view name) {
  const std::string step = fmt::format("failed to store {}", name);
  if (fd_ < 0) return Error("temporary file is not open").wrap(step);
  if (published_) return Error("already stored").wrap(step);
  if (!isSingleElement(name)) return Error("invalid file name").wrap(step);
  for (int n = 0; n <= kMaxNameNumber + 1; ++n) {
    std::string candidate = candidateName(name, n, n > kMaxNameNumber ? std::time(nullptr) : 0);
    const int err = placeAt(candidate);
    if (err == 0) {
      published_ = true;
      StoredFile stored{joinSavePath(dir_, candidate), std::move(candidate)};
      return stored;
    }
    if (err != EEXIST) return Error::fromErrno(err, "store as " + joinSavePath(dir_, candidate)).wrap(step);
  }
  return Error("every candidate name is taken").wrap(step);
}

Result<StoredFile> publishBytes(const std::string& saveDir, std::string_view name, std::string_view bytes,
                                mode_t mode) {
  Result<TempFile> tmp = TempFile::create(saveDir, mode);
  if (!tmp) return tmp.error();
  if (Status s = tmp->write(bytes)) return *s;
  return tmp->publish(name);
}

}  // namespace parlix
