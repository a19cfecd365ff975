#pragma once
// How uploads are written to the save folder: fixed when the server is built
// and handed down to the parser and the store.

#include <cstdint>

#include "platform/temp_file.h"
#include "server/naming.h"

namespace parlix {

struct StoreOptions {
  // Temporary files of uploads are unnamed (O_TMPFILE) where the file system
  // has them; HiddenName gives each a hidden name, as other file systems do.
  TempFile::Kind tempKind = TempFile::Kind::Auto;
  // The last number given to the time-stamped name of a stored file.
  int64_t maxStampNumber = kMaxStampNumber;
};

}  // namespace parlix
