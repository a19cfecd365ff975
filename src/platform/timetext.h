#pragma once
// Local-time texts used in records and generated file names.

#include <ctime>
#include <string>

namespace parlix {

// "YYYY-MM-DD HH:MM:SS", local time, 24-hour clock, zero-padded.
std::string timestampText(std::time_t when);
// "YYYYMMDD_HHMMSS", local time.
std::string compactTimestampText(std::time_t when);

}  // namespace parlix
