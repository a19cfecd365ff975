#pragma once
// Byte counts as people read them, in the window's units, and the line that
// a full disk adds about the unfinished resumable uploads.

#include <cstdint>
#include <string>

namespace parlix {

// "512 B", "1.3 KB", "116.0 MB", "1.00 GB" (units of 1024, half-way up).
std::string byteSizeText(uint64_t bytes);

// "; unfinished uploads hold 116.0 MB": appended to the text of a failure
// for lack of space.
std::string unfinishedHoldText(uint64_t bytes);

}  // namespace parlix
