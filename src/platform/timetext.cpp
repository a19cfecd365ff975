/*
 * Formats a time_t as local-time text through strftime, in two fixed layouts that differ only in
 * their separators.
 */
#include "platform/timetext.h"

#include "platform/local_time.h"

namespace parlix {
namespace {

std::string formatLocal(std::time_t when, const char* format) {
  const std::tm tm = localTime(when);
  char buf[64];
  // strftime returns 0 when the text would not fit, and the string is then empty.
  size_t n = std::strftime(buf, sizeof buf, format, &tm);
  return {buf, n};
}

}  // namespace

std::string timestampText(std::time_t when) { return formatLocal(when, "%Y-%m-%d %H:%M:%S"); }
std::string compactTimestampText(std::time_t when) { return formatLocal(when, "%Y%m%d_%H%M%S"); }

}  // namespace parlix
