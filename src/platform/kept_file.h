#pragma once
// Files a program keeps in a folder under names of its own across requests
// and restarts (a resumable upload's bytes and their description): created
// new, appended to, measured, listed and removed, never through a link.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace parlix {

// Creates path as a new empty file. Fails ("create <path>: ...") when any
// entry has that name.
Status createEmptyFile(const std::string& path);

// Opens the regular file at path for appending (never following a link);
// the descriptor is the caller's to close (closeFd). "open <path>: ...".
Result<int> openForAppend(const std::string& path);

// The size of an open file.
Result<uint64_t> sizeOfOpenFile(int fd);

// The size of the regular file at path, not following a link ("stat <path>:
// ...", or "<path> is not a file").
Result<uint64_t> regularFileSize(const std::string& path);

// What tells one file from every other file on its volume for as long as it
// exists, whatever its name (device and inode number; the volume serial and
// file index on Windows), as a short text: a journal written before a file is
// named can tell after a crash whether the name holds that very file.
Result<std::string> fileIdentity(int fd);
// The identity of the regular file at path, not following a link ("stat
// <path>: ...", or "<path> is not a file").
Result<std::string> fileIdentityAt(const std::string& path);

// Removes the file at path; one that is not there is no failure.
Status removeFileIfPresent(const std::string& path);

// The names in dir that start with prefix; none when dir cannot be read.
std::vector<std::string> namesStartingWith(const std::string& dir, std::string_view prefix);

}  // namespace parlix
