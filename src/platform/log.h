#pragma once
// The process-wide logger: one line per event on standard error, each line
// "YYYY/MM/DD HH:MM:SS " (local time) followed by the message. Every line is
// written with a single write call, so lines from several threads never mix.

#include <fmt/format.h>

#include <ctime>
#include <functional>
#include <string>
#include <string_view>

namespace parlix {

// Writes one log line.
void logLine(std::string_view message);

// Formats with {fmt} and writes one log line.
template <class... Args>
void logf(fmt::format_string<Args...> format, Args&&... args) {
  logLine(fmt::format(format, std::forward<Args>(args)...));
}

// Tests capture log lines (the message without the time prefix) by installing
// a sink; an empty function restores standard error. Returns the previous sink.
using LogSink = std::function<void(std::string_view message)>;
LogSink setLogSink(LogSink sink);

// The prefix for a given moment, "YYYY/MM/DD HH:MM:SS ", local time.
std::string logPrefix(std::time_t when);

}  // namespace parlix
