#pragma once
// Storing files in the save folder so that nothing is ever replaced or written
// through. Content is first written to a temporary file inside the save folder
// (same file system) and then given its final name with no-replace semantics:
// it appears under that name only when complete, and when the name is taken,
// even by a dangling symlink or by another upload that got there a moment
// earlier, the next candidate is tried ("photo.jpg", "photo (1).jpg", ...,
// "photo (9999).jpg", "photo_YYYYMMDD_HHMMSS.jpg"; see naming.h).
//
// Two uploads of one name running at once therefore always end up under two
// different names with their own contents intact.

#include <sys/types.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace parlix {

// Where a file was stored.
struct StoredFile {
  std::string path;  // the save folder joined with name (joinSavePath)
  std::string name;  // the name it got: the requested one or a numbered or time-stamped variant
};

// A file being written in a folder, not visible under any final name until
// publish() gives it one. Owns its file descriptor; movable, not copyable, not
// for use by several threads at once (different TempFiles are independent).
//
// Where the file system supports it the file has no name at all (O_TMPFILE):
// nothing is visible in the folder while it is written, and a crash leaves
// nothing behind. Otherwise it is created exclusively under a hidden name
// ".parlix-XXXXXX.part" in the folder (never following a symlink), and that
// name is removed on every way out: by publish(), by discard(), or by the
// destructor. Either way the content lives on the save folder's file system,
// so publishing is a link or rename, never a copy.
//
// Typical use (a spilled upload part):
//
//   Result<TempFile> tmp = TempFile::create(saveDir);   // 0666 before umask
//   if (!tmp) return tmp.error();
//   while (...) if (Status s = tmp->write(chunk)) return *s;
//   ... tmp->readAt(offset, buf) to look at the content ...
//   Result<StoredFile> stored = tmp->publish(cleanedName);
//   // on any early return the destructor removes the temporary file
class TempFile {
 public:
  enum class Kind {
    Auto,        // unnamed where the file system allows, otherwise a hidden name
    HiddenName,  // always the hidden name (lets tests exercise that path)
  };

  // Creates an empty temporary file in dir with the given permission bits
  // (before umask): 0666 for an upload stored as it came, 0644 for a file
  // written whole by the program. Fails with "failed to create temporary file
  // in <dir>: ..." when dir cannot be opened or written.
  [[nodiscard]] static Result<TempFile> create(const std::string& dir, mode_t mode = 0666, Kind kind = Kind::Auto);

  TempFile() = default;  // owns nothing; every operation but the destructor fails
  TempFile(TempFile&& other) noexcept;
  TempFile& operator=(TempFile&& other) noexcept;
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile();

  // Appends all of data (short writes and EINTR handled). Fails after
  // publish() or discard(), so a published file is never changed.
  [[nodiscard]] Status write(std::string_view data);
  // Reads up to buf.size() bytes at offset; 0 at the end. Allowed until
  // discard() (also after publish(): the descriptor stays open).
  [[nodiscard]] Result<size_t> readAt(uint64_t offset, std::span<char> buf) const;

  // Gives the file the first free candidate of name in its folder and returns
  // where it went. name must be a single path element (a cleaned name or one
  // derived from it); anything with a "/", NUL, "." or ".." or an empty name
  // is refused. A taken candidate (EEXIST: a file, folder or symlink of any
  // kind) moves on to the next; any other failure, or all candidates taken,
  // ends with "failed to store <name>: ..." and the file stays temporary (and
  // is removed with this object). Succeeds at most once per file.
  [[nodiscard]] Result<StoredFile> publish(std::string_view name);

  // Removes the temporary file now (its hidden name, if any) and closes it.
  // Does nothing to a file already published.
  void discard();

  [[nodiscard]] bool valid() const { return fd_ >= 0; }
  // The open descriptor (read and write), or -1.
  [[nodiscard]] int fd() const { return fd_; }
  // Bytes written through write().
  [[nodiscard]] uint64_t size() const { return size_; }
  // True when the file has no name in the folder (O_TMPFILE).
  [[nodiscard]] bool unnamed() const { return valid() && hiddenName_.empty() && !published_; }
  [[nodiscard]] bool published() const { return published_; }
  // The folder the file lives in, as given to create().
  [[nodiscard]] const std::string& dir() const { return dir_; }
  // The hidden name while there is one, else "".
  [[nodiscard]] const std::string& hiddenName() const { return hiddenName_; }

 private:
  // 0 on success, else the errno of the attempt (EEXIST: the name is taken).
  int placeAt(const std::string& candidate);
  void release() noexcept;

  std::string dir_;
  int dirFd_ = -1;
  int fd_ = -1;
  std::string hiddenName_;  // "" when unnamed or already renamed
  uint64_t size_ = 0;
  bool published_ = false;
  bool renameNoReplace_ = true;  // false once the file system refused RENAME_NOREPLACE
};

// Stores bytes held in memory under the first free candidate of name in
// saveDir; the file appears complete or not at all. mode is the permission
// bits before umask: 0644 for a file the program writes whole (a recompressed
// image, a fallback, an untouched copy), 0666 for an upload stored as it came.
// Errors as TempFile::create, write and publish give them.
[[nodiscard]] Result<StoredFile> publishBytes(const std::string& saveDir, std::string_view name, std::string_view bytes,
                                              mode_t mode = 0644);

}  // namespace parlix
