#pragma once
// File-system helpers shared by the settings store and the upload server.

#include <sys/types.h>

#include <string>

#include "platform/error.h"

namespace parlix {

// Creates dir and its missing parents with the given bits (before umask), like
// mkdir -p. An existing folder is no failure; an existing entry that is not a
// folder is ("mkdir <path>: Not a directory").
Status makeDirs(const std::string& dir, mode_t mode = 0755);

}  // namespace parlix
