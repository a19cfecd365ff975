#pragma once
// File-system helpers shared by the settings store and the upload server.

#include <sys/types.h>

#include <string>
#include <string_view>

#include "platform/error.h"

namespace parlix {

// Creates dir and its missing parents with the given bits (before umask), like
// mkdir -p. An existing folder is no failure; an existing entry that is not a
// folder is ("mkdir <path>: Not a directory").
Status makeDirs(const std::string& dir, mode_t mode = 0755);

// Replaces the file at path with data (bits mode before umask) so that
// readers, and the next start after a crash, see either the old or the new
// content: the data goes into a temporary file in the same folder (see
// temp_file.h), reaches the disk, and is then renamed over the old file, and
// the folder is synced. A failure leaves the old file as it was and no
// temporary file behind; its text names the step ("write <temporary path>:
// ...", "rename <temporary path> <path>: ...").
Status replaceFile(const std::string& path, std::string_view data, mode_t mode = 0644);

// The whole content of a file ("open <path>: ...", "read <path>: ..."). A
// FIFO placed there does not make it wait for a writer.
Result<std::string> readFile(const std::string& path);

// path made absolute against the working folder (POSIX: prefixed with it;
// Windows: as GetFullPathName resolves it); path itself when it already is
// absolute or the working folder cannot be found.
std::string absolutePath(const std::string& path);

// Fails with "<dir>: <reason>" unless dir is an existing folder (a file
// there: "Not a directory").
Status requireFolder(const std::string& dir);

// Clears the permission bits of the open file fd that are not in mode (the
// umask has already cleared its own). Windows files have no such bits: they
// take their folder's access rules, and this does nothing there.
Status narrowFileMode(int fd, mode_t mode);

}  // namespace parlix
