#pragma once
// The hidden names of temporary files (temp_file.h), shared by the POSIX and
// the Windows halves of TempFile.

#include <string>
#include <string_view>

namespace parlix {

// How many fresh hidden names TempFile tries before it gives up.
constexpr int kHiddenNameAttempts = 100;

// A fresh random hidden name, ".parlix-XXXXXX.part".
std::string hiddenTempCandidate();

// True when name can only mean an entry of the folder it is used in: not
// empty, not "." or "..", no path separator and no NUL byte.
bool isSingleElement(std::string_view name);

}  // namespace parlix
