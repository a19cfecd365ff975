/*
 * Installs a sink that appends each logged message to lines_ under mu_; the destructor hands
 * setLogSink back the sink it replaced.
 */
#include "support/log_capture.h"

namespace parlix::test {

LogCapture::LogCapture() {
  previous_ = setLogSink([this](std::string_view message) {
    std::lock_guard lock(mu_);
    lines_.emplace_back(message);
  });
}

LogCapture::~LogCapture() { setLogSink(std::move(previous_)); }

std::vector<std::string> LogCapture::lines() const {
  std::lock_guard lock(mu_);
  return lines_;
}

void LogCapture::clear() {
  std::lock_guard lock(mu_);
  lines_.clear();
}

}  // namespace parlix::test
