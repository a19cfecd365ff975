#pragma once
// Broken-down times, thread-safe on every system.

#include <ctime>

namespace parlix {

// when in local time.
std::tm localTime(std::time_t when);
// when in UTC.
std::tm utcTime(std::time_t when);

}  // namespace parlix
