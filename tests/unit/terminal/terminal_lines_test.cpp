// The terminal's live line of an upload in flight: it names the file, the
// bytes, the speed, the time left and the phone, and never runs past the
// terminal's width (wide characters count twice), the name giving way first.
#include "terminal/terminal_lines.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace parlix {
namespace {

json::Value progress(const std::string& name, int64_t received, int64_t total, int64_t speed, int64_t left,
                     const std::string& phase = "receiving") {
  return std::map<std::string, json::Value>{
      {"bytesPerSecond", json::Value(speed)},
      {"device", json::Value(std::string("iPhone · Safari"))},
      {"fileName", json::Value(name)},
      {"id", json::Value(std::string("x"))},
      {"ip", json::Value(std::string("192.168.77.2"))},
      {"phase", json::Value(phase)},
      {"received", json::Value(received)},
      {"secondsLeft", json::Value(left)},
      {"total", json::Value(total)},
  };
}

constexpr int64_t kMB = 1024 * 1024;

TEST(ProgressLine, FitsTheWidthNameFirst) {
  struct Case {
    json::Value payload;
    int columns;
    std::string line;
  };
  const std::string longName = "VID_20261217_183000_a_very_long_name_from_the_camera_roll.mp4";
  const std::vector<Case> cases = {
      {progress("IMG_0412.jpg", 12 * kMB, 200 * kMB, 5 * kMB, 38), 79,
       "IMG_0412.jpg  12.0 MB of 200.0 MB  5.0 MB/s  38 s left  iPhone · Safari"},
      {progress("IMG_0412.jpg", 12 * kMB, 200 * kMB, 0, -1), 79, "IMG_0412.jpg  12.0 MB of 200.0 MB  iPhone · Safari"},
      {progress("IMG_0412.jpg", 12 * kMB, 200 * kMB, 5 * kMB, 38, "paused"), 79,
       "IMG_0412.jpg  12.0 MB of 200.0 MB  paused  iPhone · Safari"},
      {progress(longName, 12 * kMB, 200 * kMB, 5 * kMB, 300), 79,
       "VID_20261217_18300…  12.0 MB of 200.0 MB  5.0 MB/s  5 min left  iPhone · Safari"},
      {progress("見積書_2026年12月_株式会社サンプル御中.pdf", kMB, 2 * kMB, kMB, 1), 60,
       "見積書_2026…  1.0 MB of 2.0 MB  1.0 MB/s  1 s left  iPhone …"},
  };
  for (const Case& k : cases) {
    const std::string line = progressLine(k.payload, k.columns);
    EXPECT_LE(displayWidth(line), k.columns) << line;
    EXPECT_EQ(line, k.line);
  }
  // However narrow, the line is cut, never wrapped.
  for (int columns : {40, 20, 8}) {
    EXPECT_LE(displayWidth(progressLine(progress(longName, kMB, 2 * kMB, kMB, 1), columns)), columns);
  }
}

TEST(TimeLeft, InSecondsMinutesAndHours) {
  const std::vector<std::pair<int64_t, std::string>> cases = {
      {-1, ""}, {0, "0 s left"}, {59, "59 s left"}, {89, "1 min left"}, {90, "2 min left"}, {3600, "1 h 0 min left"},
  };
  for (const auto& [seconds, text] : cases) EXPECT_EQ(timeLeftText(seconds), text) << seconds;
}

}  // namespace
}  // namespace parlix
