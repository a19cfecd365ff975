/*
 * Asks gethostname for the name and gives the empty text when the call fails.
 */
#include <unistd.h>

#include <array>
#include <climits>

#include "platform/host_name.h"

namespace parlix {

std::string hostName() {
  std::array<char, HOST_NAME_MAX + 1> buf{};
  if (::gethostname(buf.data(), buf.size() - 1) != 0) return "";
  return {buf.data()};
}

}  // namespace parlix
