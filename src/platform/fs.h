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

}  // namespace parlix
