/*
 * Searches with the C library's memmem; a miss returns null.
 */
#include <cstring>

#include "platform/find_bytes.h"

namespace parlix {

const char* findBytes(const char* data, size_t n, std::string_view needle) {
  return static_cast<const char*>(::memmem(data, n, needle.data(), needle.size()));
}

}  // namespace parlix
