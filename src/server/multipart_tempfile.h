#pragma once
// A temporary file inside a given folder that holds an uploaded part's
// content until it is stored. It is created exclusively and never visible
// under a final name: where the file system allows, it has no name at all
// (O_TMPFILE) and vanishes even if the process dies; elsewhere it has a
// hidden name ".parlix-XXXXXX.part" that is removed when the object goes
// away. Publishing gives it its final name without replacing anything there.

#include <span>
#include <string>

#include "platform/error.h"

namespace parlix {

class MultipartTempFile {
 public:
  // Creates an empty file in dir, open for reading and writing, with the
  // permission bits 0666 less the umask. Unnamed when preferUnnamed is set
  // and the file system allows it.
  static Result<MultipartTempFile> create(const std::string& dir, bool preferUnnamed = true);

  MultipartTempFile(MultipartTempFile&& other) noexcept;
  MultipartTempFile& operator=(MultipartTempFile&& other) noexcept;
  MultipartTempFile(const MultipartTempFile&) = delete;
  MultipartTempFile& operator=(const MultipartTempFile&) = delete;
  // Closes the file and removes its hidden name unless it was published.
  ~MultipartTempFile();

  [[nodiscard]] int fd() const { return fd_; }
  // The hidden path, "" for an unnamed file.
  [[nodiscard]] const std::string& hiddenPath() const { return hidden_; }
  [[nodiscard]] bool published() const { return published_; }

  // Appends all of data at the file's current offset.
  Status write(std::span<const char> data);

  // Gives the content the name path (in the same file system) only if
  // nothing exists there, a dangling symbolic link included; fails with
  // EEXIST otherwise, so the caller can try another name. On success the
  // file stays open and the object removes nothing any more.
  Status publish(const std::string& path);

 private:
  MultipartTempFile(int fd, std::string hidden) : fd_(fd), hidden_(std::move(hidden)) {}
  void release();

  int fd_ = -1;
  std::string hidden_;
  bool published_ = false;
};

}  // namespace parlix
