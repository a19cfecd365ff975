/*
 * Sends each log line either to an installed sink or to standard error with a local-time prefix. A
 * mutex guards the sink, and the sink lives as a function-local static so it exists on first use.
 */
#include "platform/log.h"

#include <unistd.h>

#include <ctime>
#include <mutex>

#include "platform/fd_io.h"
#include "platform/local_time.h"

namespace parlix {
namespace {

std::mutex sinkMu;
LogSink& sink() {
  static LogSink s;
  return s;
}

}  // namespace

std::string logPrefix(std::time_t when) {
  const std::tm tm = localTime(when);
  char buf[32];
  size_t n = std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S ", &tm);
  return {buf, n};
}

void logLine(std::string_view message) {
  {
    std::lock_guard lock(sinkMu);
    // The sink runs while sinkMu is held, and std::mutex is not recursive, so a sink must not call
    // logLine or setLogSink itself.
    if (sink()) {
      sink()(message);
      return;
    }
  }
  std::string line = logPrefix(std::time(nullptr));
  line.append(message);
  if (line.empty() || line.back() != '\n') line.push_back('\n');
  // A log line that cannot be written has nowhere else to go.
  static_cast<void>(writeAll(STDERR_FILENO, line));
}

LogSink setLogSink(LogSink s) {
  std::lock_guard lock(sinkMu);
  LogSink old = std::move(sink());
  sink() = std::move(s);
  return old;
}

}  // namespace parlix
