#include "platform/log.h"

#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <mutex>

namespace parlix {
namespace {

std::mutex sinkMu;
LogSink& sink() {
  static LogSink s;
  return s;
}

void writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

std::string logPrefix(std::time_t when) {
  std::tm tm{};
  localtime_r(&when, &tm);
  char buf[32];
  size_t n = std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S ", &tm);
  return {buf, n};
}

void logLine(std::string_view message) {
  {
    std::lock_guard lock(sinkMu);
    if (sink()) {
      sink()(message);
      return;
    }
  }
  std::string line = logPrefix(std::time(nullptr));
  line.append(message);
  if (line.empty() || line.back() != '\n') line.push_back('\n');
  writeAll(STDERR_FILENO, line);
}

LogSink setLogSink(LogSink s) {
  std::lock_guard lock(sinkMu);
  LogSink old = std::move(sink());
  sink() = std::move(s);
  return old;
}

}  // namespace parlix
