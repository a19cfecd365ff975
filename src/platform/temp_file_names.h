#pragma once
// The hidden names of temporary files (temp_file.h), shared by the POSIX and
// the Windows halves of TempFile.

#include <string>

namespace parlix {

// How many fresh hidden names TempFile tries before it gives up.
constexpr int kHiddenNameAttempts = 100;

// A fresh random hidden name, ".parlix-XXXXXX.part".
std::string hiddenTempCandidate();

}  // namespace parlix
