/*
 * Fills a zeroed std::tm through the Windows localtime_s and gmtime_s, which take the output
 * first, unlike the POSIX calls.
 */
#include "platform/local_time.h"

namespace parlix {

std::tm localTime(std::time_t when) {
  std::tm tm{};
  localtime_s(&tm, &when);
  return tm;
}

std::tm utcTime(std::time_t when) {
  std::tm tm{};
  gmtime_s(&tm, &when);
  return tm;
}

}  // namespace parlix
