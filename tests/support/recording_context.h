#pragma once
// A host context for tests: records every event in the order it arrives
// (optionally after a pause that gives other threads a chance to overtake),
// runs an optional callback per event, and answers the folder picker as the
// test says while recording how it was asked.

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/shell.h"
#include "platform/json.h"

namespace parlix::test {

class RecordingContext : public ShellContext {
 public:
  explicit RecordingContext(std::chrono::microseconds pause = {}) : pause_(pause) {}

  void emit(std::string_view event, const json::Value& payload) override {
    std::string text = json::encode(payload);
    if (pause_.count() > 0) std::this_thread::sleep_for(pause_);
    {
      std::lock_guard lock(mu_);
      events_.emplace_back(std::string(event), std::move(text));
    }
    if (onEmit) onEmit(payload);
  }
  Result<std::string> pickFolder(std::string_view t, std::string_view start) override {
    ++pickerShown;
    {
      std::lock_guard lock(mu_);
      title_ = t;
      startDir_ = start;
    }
    return pickerAnswer();
  }

  // The events so far as (name, compact JSON payload), in order.
  std::vector<std::pair<std::string, std::string>> events() const {
    std::lock_guard lock(mu_);
    return events_;
  }
  // The title and start folder of the last picker shown.
  std::string pickerTitle() const {
    std::lock_guard lock(mu_);
    return title_;
  }
  std::string pickerStartDir() const {
    std::lock_guard lock(mu_);
    return startDir_;
  }

  // Set before use; called on the emitting thread after the event is recorded.
  std::function<void(const json::Value&)> onEmit;
  // The picker's answer: by default the user cancels (an empty text).
  std::function<Result<std::string>()> pickerAnswer = [] { return Result<std::string>(std::string()); };
  std::atomic<int> pickerShown{0};

 private:
  const std::chrono::microseconds pause_;
  mutable std::mutex mu_;
  std::vector<std::pair<std::string, std::string>> events_;
  std::string title_, startDir_;
};

}  // namespace parlix::test
