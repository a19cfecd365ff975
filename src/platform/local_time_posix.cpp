/*
 * Fills a zeroed std::tm through the reentrant POSIX calls localtime_r and gmtime_r and returns it
 * by value.
 */
#include "platform/local_time.h"

namespace parlix {

std::tm localTime(std::time_t when) {
  std::tm tm{};
  localtime_r(&when, &tm);
  return tm;
}

std::tm utcTime(std::time_t when) {
  std::tm tm{};
  gmtime_r(&when, &tm);
  return tm;
}

}  // namespace parlix
