#pragma once
// A file written in a folder under no final name, then given one in a single
// step, so that it appears complete or not at all: uploads are stored this
// way (linkAs: never replacing anything) and the settings file is saved this
// way (replace: taking the old file's place atomically).

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace parlix {

// Owns its file descriptor; movable, not copyable, not for use by several
// threads at once (different TempFiles are independent).
//
// Where the file system supports it the file has no name at all (O_TMPFILE):
// nothing is visible in the folder while it is written, and a crash leaves
// nothing behind. Otherwise it is created exclusively under a hidden name
// ".parlix-XXXXXX.part" in the folder (never following a symlink), and that
// name is removed on every way out: by linkAs() or replace(), by discard(), or
// by the destructor. Either way the content lives on the folder's file
// system, so naming it is a link or rename, never a copy.
//
// While a TempFile lives it holds an advisory lock (flock) on its file, so
// that removeStaleTempFiles() can tell a hidden file that a process is still
// writing from one that a killed process left behind.
//
// On Windows (temp_file_win.cpp) every temporary file has a hidden name; it
// is marked for deletion by the system while unnamed, so that it goes with
// its last handle even when the process is killed, and its open handle
// (which shares no DELETE access) is the lock that the sweep respects.
// Naming renames the open handle. Permission bits have no meaning there.
//
// Typical use (a spilled upload part):
//
//   Result<TempFile> tmp = TempFile::create(saveDir);   // 0666 before umask
//   if (!tmp) return tmp.error();
//   while (...) if (Status s = tmp->write(chunk); !s.ok()) return s.error();
//   Status s = tmp->linkAs(name);   // or a walk over free names (publish.h)
//   // on any early return the destructor removes the temporary file
class TempFile {
 public:
  // True when name has the form of a hidden temporary name.
  [[nodiscard]] static bool isHiddenName(std::string_view name);

  enum class Kind {
    Auto,        // unnamed where the file system allows, otherwise a hidden name
    HiddenName,  // always the hidden name (lets tests exercise that path)
  };

  // Creates an empty temporary file in dir with the given permission bits
  // (before umask): 0666 for an upload stored as it came, 0644 for a file
  // written whole by the program. Fails with "failed to create temporary file
  // in <dir>: ..." when dir cannot be opened or written.
  [[nodiscard]] static Result<TempFile> create(const std::string& dir, mode_t mode = 0666, Kind kind = Kind::Auto);

  // Takes over the regular file name in dir (never following a symlink) as a
  // temporary file under that name: it is then published or removed exactly
  // like one made by create(). For a file written under a hidden name of the
  // caller's own across several requests (a resumable upload's staging file),
  // once it is whole. size() is the file's size. Fails with "failed to open
  // <dir>/<name>: ..." when it cannot be opened or is no regular file.
  // Unlike a file made by create(), an adopted file keeps its name when it is
  // discarded or destroyed unnamed: the bytes are its owner's, who removes
  // them once they are stored and keeps them when storing failed.
  [[nodiscard]] static Result<TempFile> adopt(const std::string& dir, const std::string& name);

  TempFile() = default;  // owns nothing; every operation but the destructor fails
  TempFile(TempFile&& other) noexcept;
  TempFile& operator=(TempFile&& other) noexcept;
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile();

  // Appends all of data (short writes and EINTR handled). Fails after the
  // file got its name or was discarded, so a published file is never changed.
  [[nodiscard]] Status write(std::string_view data);
  // Flushes the content to the disk (fsync).
  [[nodiscard]] Status sync();

  // Gives the file exactly this name in its folder, never replacing or
  // following anything there. name must be a single path element (no "/" or
  // NUL, not "", "." or ".."). When the name is taken by an entry of any kind
  // (a dangling symlink included) the error is(std::errc::file_exists) and
  // the file stays temporary, so the caller may try another name. Errors carry
  // the system's reason alone; the caller names the step. Succeeds at most
  // once per file.
  [[nodiscard]] Status linkAs(const std::string& name);
  // Gives the file this name in its folder, atomically replacing a file that
  // has it (rename), and then makes the change durable (fsync of the folder).
  // Errors as linkAs(), "rename": on failure the file stays temporary.
  [[nodiscard]] Status replace(const std::string& name);

  // Removes the temporary file now (its hidden name, if any) and closes it.
  // Does nothing to a file already published.
  void discard();

  // Lets go of the descriptors of a file that is written whole while
  // keeping its content: an unnamed file first gets a hidden name. A request
  // that holds many finished files (the parts of one form) then holds no
  // descriptor for them. While parked the file is not locked, so a sweep of
  // another process over the folder may take it for a stale one (the file
  // then fails to open again, and the caller says so); the sweep of this
  // process runs before the folder is first used. Fails (the file staying
  // open as it was) when the file cannot be named, and always on Windows,
  // where a temporary file lives only as long as its handle.
  [[nodiscard]] Status park();
  // Opens a parked file again (its folder, then its hidden name), at its end
  // for further writes. Does nothing to a file that is not parked. Fails
  // with "failed to reopen temporary file <path>: ..." and the file stays
  // parked.
  [[nodiscard]] Status unpark();
  [[nodiscard]] bool parked() const { return parked_; }
  // A new read-only descriptor of the content (from its beginning, with an
  // offset of its own), parked or not; the caller closes it with closeFd.
  [[nodiscard]] Result<int> openForReading() const;

  [[nodiscard]] bool valid() const { return fd_ >= 0; }
  // The open descriptor (read and write), or -1 (also while parked).
  [[nodiscard]] int fd() const { return fd_; }
  // Bytes written through write().
  [[nodiscard]] uint64_t size() const { return size_; }
  // True when the file has no name in the folder (O_TMPFILE).
  [[nodiscard]] bool unnamed() const { return valid() && hiddenName_.empty() && !published_; }
  // True once linkAs() or replace() succeeded.
  [[nodiscard]] bool published() const { return published_; }
  // The folder the file lives in, as given to create().
  [[nodiscard]] const std::string& dir() const { return dir_; }
  // The hidden name while there is one, else "".
  [[nodiscard]] const std::string& hiddenName() const { return hiddenName_; }

 private:
  // Why the file cannot be given name now, if it cannot.
  [[nodiscard]] Status checkNameable(const std::string& name) const;
  // 0 on success, else the errno of the attempt (EEXIST: the name is taken).
  int placeAt(const std::string& name);
  // Links an unnamed file under name; 0 or the errno.
  int linkUnnamed(const std::string& name) const;
  // Gives an unnamed file a fresh hidden name; 0 or the errno.
  int nameHidden();
  // dir_ joined with name, for messages.
  [[nodiscard]] std::string pathOf(const std::string& name) const;
  void removeHiddenName();
  void closeAll() noexcept;
  void release() noexcept;

  std::string dir_;
  int dirFd_ = -1;
  int fd_ = -1;
  std::string hiddenName_;  // "" when unnamed or already renamed
  uint64_t size_ = 0;
  bool published_ = false;
  bool adopted_ = false;  // the hidden name is the owner's: never removed here
  bool parked_ = false;
  bool renameNoReplace_ = true;  // false once the file system refused RENAME_NOREPLACE
};

// Removes the hidden temporary files in dir that no live TempFile (of this or
// any other process) holds: those a killed process left behind. Entries that
// only resemble one (other names, symlinks, folders) are left alone, and so
// is a file whose lock cannot be taken for any reason. Returns how many files
// were removed; fails only when dir cannot be read. Removals that fail are
// logged.
Result<size_t> removeStaleTempFiles(const std::string& dir);

// removeStaleTempFiles(dir) the first time this process asks for dir (by its
// exact spelling); once that has read the folder, later calls for the same
// dir do nothing. Logs the files it removed. For the save
// folder: at start and when an upload first uses a folder. Safe to call from
// several threads.
void removeStaleTempFilesOnce(const std::string& dir);

}  // namespace parlix
