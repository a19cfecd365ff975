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

// Where standard error shares the terminal, only these log lines show.
TEST(LogLinesOnTheTerminal, OnlyWarningsAndFailures) {
  struct Case {
    const char* message;
    bool shown;
  };
  const std::vector<Case> cases = {
      {"No config file found, using defaults: /home/u/.config/parlix/config.json", false},
      {"HTTP server starting on 0.0.0.0:18090", false},
      {"Upload URL: http://192.168.77.1:18090/upload", false},
      {"Resumable upload 8988fc81 created (209715200 bytes) in /home/u/Parlix", false},
      {"File saved: /home/u/Parlix/VID.mp4 (209715200 bytes)", false},
      {"Removed the unfinished upload 8988fc81 (expired)", false},
      // A pause is no failure: the live line says "paused", and the upload
      // goes on when the phone comes back.
      {"Resumable upload 8988fc81 paused at 46645248 of 209715200 bytes: failed to read request body: unexpected EOF",
       false},
      {"Failed to write file VID.mp4: no space left on device", true},
      {"File saved (compression failed, original): /home/u/Parlix/a.jpg (2000 bytes)", true},
      {"Port 35599 is not available: address already in use", true},
      {"Refused a cross-site upload from 192.168.77.2", true},
      {"Resumable upload 8988fc81 lost its data: file removed", true},
      {"http: gave up answering GET /upload to 192.168.77.2: the client took nothing for 30s", true},
      {"HTTP server error: accept: too many open files", true},
      {"Files cannot be saved: the save folder cannot be written to", true},
      {"No LAN address left (no LAN IP address found), waiting for a network", true},
  };
  for (const Case& c : cases) EXPECT_EQ(c.shown, isWarningOrFailure(c.message)) << c.message;
}

// The pinned address is never cut: the label goes first, then the address
// wraps over as many rows as it needs.
TEST(AddressRows, NeverCutTheAddress) {
  const std::string plain = "http://192.168.77.1:18090/upload?lang=ja";
  const std::string keyed = plain + "&k=5cb66e1c412eaa1101d78f0a9b3c4d5e";
  struct Case {
    std::string url;
    int columns;
    std::vector<std::string> rows;
  };
  const std::vector<Case> cases = {
      {plain, 80, {"Upload address: " + plain}},
      {plain, 0, {"Upload address: " + plain}},
      {keyed, 80, {keyed}},
      {keyed, static_cast<int>(keyed.size()), {keyed}},
      {keyed, 40, {keyed.substr(0, 40), keyed.substr(40)}},
      {keyed, 30, {keyed.substr(0, 30), keyed.substr(30, 30), keyed.substr(60)}},
  };
  for (const Case& c : cases) {
    const std::vector<std::string> rows = addressRows(c.url, c.columns);
    EXPECT_EQ(c.rows, rows) << c.columns;
    std::string joined;
    for (const std::string& row : rows) {
      if (c.columns > 0) {
        EXPECT_LE(displayWidth(row), c.columns);
      }
      joined += row;
    }
    EXPECT_NE(joined.find(c.url), std::string::npos) << c.columns;
  }
}

}  // namespace
}  // namespace parlix
