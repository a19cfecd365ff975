#pragma once
// Which refusals reach the user: at most one line per kind of refusal per
// phone in kQuietSpan, so that a phone retrying a refused upload again and
// again does not fill the window or the terminal.

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <tuple>

#include "server/upload_refusal.h"

namespace parlix {

class RefusalNotices {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds kQuietSpan{10};

  // True when this refusal is to be told: none of its kind from this phone
  // (address and browser) was told in the last kQuietSpan. Thread-safe.
  bool shouldTell(const UploadRefusal& refusal, Clock::time_point now);

 private:
  std::mutex mu_;
  std::map<std::tuple<UploadRefusal::Kind, std::string, std::string>, Clock::time_point> lastTold_;
};

// The line of a refusal, in the window's language ("en", else Japanese):
// "Refused an upload without the key from iPhone · Safari (192.168.1.20):
// IMG_0412.jpg, IMG_0413.jpg". At most three names, then "and N more".
std::string refusalText(const UploadRefusal& refusal, const std::string& device, const std::string& lang);

}  // namespace parlix
