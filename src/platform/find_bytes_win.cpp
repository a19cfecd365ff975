/*
 * Searches with std::string_view::find, turning npos into null and a hit into a pointer into data.
 */
#include "platform/find_bytes.h"

namespace parlix {

const char* findBytes(const char* data, size_t n, std::string_view needle) {
  const size_t at = std::string_view(data, n).find(needle);
  return at == std::string_view::npos ? nullptr : data + at;
}

}  // namespace parlix
