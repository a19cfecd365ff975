/*
 * Holds the platform-independent parts of TempFile: making and recognising hidden names, checking
 * names, moving, discarding, and running the stale sweep once per folder. Hidden names are built
 * and recognised from the same constants, so every candidate passes isHiddenName. A moved-from
 * TempFile owns nothing, so its destructor touches no file.
 */
#include "platform/temp_file.h"

#include <fmt/format.h>

#include <mutex>
#include <random>
#include <set>
#include <utility>

#include "platform/fd_io.h"
#include "platform/log.h"
#include "platform/temp_file_names.h"

namespace parlix {
namespace {

// The characters that separate path elements on this system.
#ifdef _WIN32
constexpr std::string_view kSeparators = "/\\";
#else
constexpr std::string_view kSeparators = "/";
#endif

// Hidden names: kHiddenPrefix, kHiddenRandom characters of kChars, kHiddenSuffix.
constexpr std::string_view kHiddenPrefix = ".parlix-";
constexpr std::string_view kHiddenSuffix = ".part";
constexpr size_t kHiddenRandom = 6;
constexpr std::string_view kChars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

}  // namespace

std::string hiddenTempCandidate() {
  // Each thread seeds its own generator once, so threads share no state; callers handle collisions
  // by trying up to kHiddenNameAttempts fresh names.
  thread_local std::mt19937_64 rng{std::random_device{}()};
  std::uniform_int_distribution<size_t> pick(0, kChars.size() - 1);
  std::string s(kHiddenPrefix);
  // Six picks from 62 characters give 62^6, about 5.7e10, possible names.
  for (size_t i = 0; i < kHiddenRandom; ++i) s += kChars[pick(rng)];
  s += kHiddenSuffix;
  return s;
}

// "a/b" has a separator and ".." names the parent, so both are rejected; an embedded NUL would cut
// the C string short.
bool isSingleElement(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find_first_of(kSeparators) == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

TempFile::TempFile(TempFile&& other) noexcept
    : dir_(std::move(other.dir_)),
      dirFd_(std::exchange(other.dirFd_, -1)),
      fd_(std::exchange(other.fd_, -1)),
      hiddenName_(std::move(other.hiddenName_)),
      size_(std::exchange(other.size_, 0)),
      published_(std::exchange(other.published_, false)),
      adopted_(std::exchange(other.adopted_, false)),
      parked_(std::exchange(other.parked_, false)),
      renameNoReplace_(other.renameNoReplace_) {
  // A moved-from std::string need not be empty, so it is cleared here; otherwise the source's
  // release() could remove the name this object now owns.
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
    adopted_ = std::exchange(other.adopted_, false);
    parked_ = std::exchange(other.parked_, false);
    renameNoReplace_ = other.renameNoReplace_;
  }
  return *this;
}

TempFile::~TempFile() { release(); }

void TempFile::discard() {
  if (published_) {
    closeAll();  // the file belongs to its folder now; only let go of the descriptors
    return;
  }
  release();
}

Status TempFile::write(std::string_view data) {
  // Writes are refused after publishing so a named file never changes, and size_ grows only after
  // all of data is written.
  if (fd_ < 0 || published_) return Error("failed to write temporary file: not open for writing");
  if (Status s = writeAll(fd_, data); !s.ok()) return s.error().wrap("failed to write temporary file");
  size_ += data.size();
  return {};
}

Status TempFile::checkNameable(const std::string& name) const {
  if (fd_ < 0) return Error("temporary file is not open");
  if (published_) return Error("already stored");
  if (!isSingleElement(name)) return Error("invalid file name");
  return {};
}

bool TempFile::isHiddenName(std::string_view name) {
  // Length is checked first: 8 prefix + 6 random + 5 suffix = 19 characters.
  if (name.size() != kHiddenPrefix.size() + kHiddenRandom + kHiddenSuffix.size() || !name.starts_with(kHiddenPrefix) ||
      !name.ends_with(kHiddenSuffix)) {
    return false;
  }
  const std::string_view random = name.substr(kHiddenPrefix.size(), kHiddenRandom);
  return random.find_first_not_of(kChars) == std::string_view::npos;
}

void removeStaleTempFilesOnce(const std::string& dir) {
  static std::mutex mu;
  static std::set<std::string, std::less<>> done;
  {
    std::lock_guard lock(mu);
    // The dir is inserted before sweeping, so a concurrent caller for the same dir returns at once
    // even while the first sweep is still running.
    if (!done.insert(dir).second) return;
  }
  // The sweep runs outside the lock so it does not hold up sweeps of other folders.
  Result<size_t> removed = removeStaleTempFiles(dir);
  if (!removed) {
    // Not there yet, or not readable now: the next use tries again.
    std::lock_guard lock(mu);
    done.erase(dir);
  } else if (*removed > 0) {
    logf("Removed {} stale temporary file(s) from {}", *removed, dir);
  }
}

}  // namespace parlix
