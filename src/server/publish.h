#pragma once
// Storing files in the save folder so that nothing is ever replaced or written
// through. Content is first written to a temporary file inside the save folder
// (same file system; platform/temp_file.h) and then given its final name with
// no-replace semantics: it appears under that name only when complete, and
// when the name is taken, even by a dangling symlink or by another upload that
// got there a moment earlier, the next candidate is tried ("photo.jpg",
// "photo (1).jpg", ..., "photo (9999).jpg", "photo_YYYYMMDD_HHMMSS.jpg",
// "photo_YYYYMMDD_HHMMSS (1).jpg", ...; see placeUnderFreeName in naming.h).
// The highest number found taken is remembered per folder and name for the
// life of the process, so thousands of uploads of one name stay fast.
//
// Two uploads of one name running at once therefore always end up under two
// different names with their own contents intact.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/temp_file.h"
#include "server/naming.h"

namespace parlix {

// Where a file was stored.
struct StoredFile {
  std::string path;  // the save folder joined with name (joinSavePath)
  std::string name;  // the name it got: the requested one or a numbered or time-stamped variant
};

// Called with the file and a candidate name before the file tries that name;
// a failure ends the walk, the file unnamed (a journal that must be written
// before the name is taken).
using BeforeNaming = std::function<Status(const TempFile& file, const std::string& name)>;

// Gives tmp the first free candidate of name in its folder and returns where
// it went. name must be a single path element (a cleaned name or one derived
// from it); anything with a "/", NUL, "." or ".." or an empty name is refused.
// A taken candidate (a file, folder or symlink of any kind) moves on to the
// next; any other failure, or all candidates taken, ends with "failed to store
// <name>: ..." and the file stays temporary (and is removed with tmp).
// Succeeds at most once per file. maxStampNumber is the last number given to
// the time-stamped name.
[[nodiscard]] Result<StoredFile> publishUnique(TempFile& tmp, std::string_view name,
                                               int64_t maxStampNumber = kMaxStampNumber,
                                               const BeforeNaming& beforeNaming = {});

}  // namespace parlix
