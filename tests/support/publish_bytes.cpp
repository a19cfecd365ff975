/*
 * Writes the bytes into a new temporary file in saveDir and then publishes it under name; a
 * failure at either step returns that error.
 */
#include "support/publish_bytes.h"

namespace parlix::test {

Result<StoredFile> publishBytes(const std::string& saveDir, std::string_view name, std::string_view bytes, mode_t mode,
                                TempFile::Kind kind, int64_t maxStampNumber) {
  Result<TempFile> tmp = TempFile::create(saveDir, mode, kind);
  if (!tmp) return tmp.error();
  if (Status s = tmp->write(bytes); !s.ok()) return s.error();
  return publishUnique(*tmp, name, maxStampNumber);
}

}  // namespace parlix::test
