#pragma once
// Captures the lines written through the process-wide logger while the object
// lives, instead of printing them; the previous sink comes back afterwards.
// Lines are the messages without the time prefix. Safe to use while other
// threads log.
//
//   LogCapture log;
//   doSomething();
//   EXPECT_THAT(log.lines(), ElementsAre(StartsWith("Failed to parse config: ")));

#include <mutex>
#include <string>
#include <vector>

#include "platform/log.h"

namespace parlix::test {

class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // The lines captured so far, in order.
  [[nodiscard]] std::vector<std::string> lines() const;
  // Forgets the lines captured so far.
  void clear();

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
  LogSink previous_;
};

}  // namespace parlix::test
