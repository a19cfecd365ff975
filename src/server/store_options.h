#pragma once
// How uploads are written to the save folder: fixed when the server is built
// and handed down to the parser and the store.

#include <cstdint>
#include <functional>
#include <string>

#include "platform/temp_file.h"
#include "server/naming.h"
#include "server/publish.h"

namespace parlix {

struct StoreOptions {
  // Temporary files of uploads are unnamed (O_TMPFILE) where the file system
  // has them; HiddenName gives each a hidden name, as other file systems do.
  TempFile::Kind tempKind = TempFile::Kind::Auto;
  // The last number given to the time-stamped name of a stored file.
  int64_t maxStampNumber = kMaxStampNumber;
  // Called before the stored file (never an "_original" copy beside it)
  // tries each name; a failure fails the store. A resumable upload journals
  // its store here.
  BeforeNaming beforeNaming;
  // For tests: asked with the stored file's name right after a resumable
  // upload's file got it; true stops the store there, before its clean-up,
  // as a process killed at that moment would.
  std::function<bool(const std::string& storedName)> stopAfterNaming;
};

}  // namespace parlix
