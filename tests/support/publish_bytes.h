#pragma once
// Publishing bytes held in memory, for tests that need a stored file without
// an upload.

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/temp_file.h"
#include "server/naming.h"
#include "server/publish.h"

namespace parlix::test {

// Stores bytes under the first free candidate of name in saveDir; the file
// appears complete or not at all. mode is the permission bits before umask.
// Errors as TempFile::create and write and publishUnique give them.
[[nodiscard]] Result<StoredFile> publishBytes(const std::string& saveDir, std::string_view name, std::string_view bytes,
                                              mode_t mode = 0644, TempFile::Kind kind = TempFile::Kind::Auto,
                                              int64_t maxStampNumber = kMaxStampNumber);

}  // namespace parlix::test
