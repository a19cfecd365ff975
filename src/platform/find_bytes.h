#pragma once
// Searching a byte range for a byte string.

#include <cstddef>
#include <string_view>

namespace parlix {

// The first occurrence of needle (not empty) in the n bytes at data, or
// nullptr. memmem where the C library has it.
const char* findBytes(const char* data, size_t n, std::string_view needle);

}  // namespace parlix
