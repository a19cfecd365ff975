// The uploads in flight as the window shows them: the phone's label from its
// User-Agent, the speed over the last seconds (not counting what a resumed
// upload already had), the time left, and the end of a phone's batch.
#include "core/incoming.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/device_label.h"

namespace parlix {
namespace {

using namespace std::chrono_literals;
using Phase = UploadProgress::Phase;

// Each user agent maps to a device and a browser joined by a middle dot; a client with no
// recognisable device or browser, such as curl or an empty string, gets an empty label, and a
// Linux desktop without a browser token gets only the device.
TEST(DeviceLabel, NamesTheDeviceAndTheBrowser) {
  struct Case {
    const char* userAgent;
    const char* label;
  };
  const std::vector<Case> cases = {
      {"Mozilla/5.0 (iPhone; CPU iPhone OS 17_5 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) "
       "Version/17.5 Mobile/15E148 Safari/604.1",
       "iPhone · Safari"},
      {"Mozilla/5.0 (iPhone; CPU iPhone OS 17_5 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) "
       "CriOS/126.0.6478.54 Mobile/15E148 Safari/604.1",
       "iPhone · Chrome"},
      {"Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/126.0.0.0 Mobile "
       "Safari/537.36",
       "Android · Chrome"},
      {"Mozilla/5.0 (Linux; Android 14; SM-S918B) AppleWebKit/537.36 (KHTML, like Gecko) "
       "SamsungBrowser/25.0 Chrome/121.0.0.0 Mobile Safari/537.36",
       "Android · Samsung Internet"},
      {"Mozilla/5.0 (Android 14; Mobile; rv:127.0) Gecko/127.0 Firefox/127.0", "Android · Firefox"},
      {"Mozilla/5.0 (Macintosh; Intel Mac OS X 14.5; rv:127.0) Gecko/20100101 Firefox/127.0", "Mac · Firefox"},
      {"Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.5 "
       "Safari/605.1.15",
       "Mac · Safari"},
      {"Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/126.0.0.0 "
       "Safari/537.36 Edg/126.0.0.0",
       "Windows · Edge"},
      {"Mozilla/5.0 (iPad; CPU OS 17_5 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.5 "
       "Mobile/15E148 Safari/604.1",
       "iPad · Safari"},
      {"curl/8.5.0", ""},
      {"", ""},
      {"Mozilla/5.0 (X11; Linux x86_64)", "Linux"},
  };
  for (const Case& k : cases) EXPECT_EQ(deviceLabel(k.userAgent), k.label) << k.userAgent;
}

// Builds a progress report for upload id with file name id.jpg, an Android Chrome user agent, the
// given phone address and a total of 100 MB.
UploadProgress report(const std::string& id, uint64_t received, Phase phase = Phase::receiving,
                      const std::string& ip = "192.168.77.2") {
  UploadProgress p;
  p.id = id;
  p.fileName = id + ".jpg";
  p.userAgent = "Mozilla/5.0 (Linux; Android 14) Chrome/126.0 Mobile Safari/537.36";
  p.remoteIp = ip;
  p.received = received;
  p.total = 100'000'000;
  p.phase = phase;
  return p;
}

// Decimal megabyte, matching the 100'000'000-byte total used by report.
constexpr uint64_t kMB = 1'000'000;

TEST(IncomingUploads, SpeedAndTimeLeftFollowTheLastSeconds) {
  IncomingUploads incoming;
  const auto t0 = IncomingUploads::Clock::time_point{} + 100s;
  struct Step {
    std::chrono::milliseconds at;
    uint64_t received;
    uint64_t speed;  // bytes per second expected
    int64_t left;
  };
  // 1 MB/s for two seconds, then 4 MB/s: after three more seconds the older
  // samples have left the window.
  const std::vector<Step> steps = {
      {0ms, 0, 0, -1},
      {250ms, kMB / 4, 0, -1},  // too short a span to tell
      {1000ms, kMB, kMB, 99},
      {2000ms, 2 * kMB, kMB, 98},
      {3000ms, 6 * kMB, 2 * kMB, 47},
      {5000ms, 14 * kMB, 4 * kMB, 22},
  };
  // Time left is the remaining bytes over the speed, rounded up, and -1 while the speed is 0: at
  // 1000 ms, 99 MB at 1 MB/s is 99 s; at 3000 ms, 6 MB over 3 s is 2 MB/s and 94 MB take 47 s; at
  // 5000 ms the speed is the recent 4 MB/s and 86 MB take 21.5 s, shown as 22.
  for (const Step& s : steps) {
    const IncomingRow row = incoming.update(report("a", s.received), t0 + s.at).row;
    EXPECT_EQ(row.bytesPerSecond, s.speed) << s.at.count();
    EXPECT_EQ(row.secondsLeft, s.left) << s.at.count();
    EXPECT_EQ(row.device, "Android · Chrome");
    EXPECT_EQ(row.ip, "192.168.77.2");
    EXPECT_EQ(row.fileName, "a.jpg");
  }
}

TEST(IncomingUploads, AResumeCountsOnlyTheBytesItReceives) {
  IncomingUploads incoming;
  const auto t0 = IncomingUploads::Clock::time_point{} + 100s;
  (void)incoming.update(report("a", 0), t0);
  (void)incoming.update(report("a", 40 * kMB, Phase::paused), t0 + 10s);
  // Paused at 40 MB, then resumed from 40 MB: neither the carried-over bytes nor the ten paused
  // seconds may count toward the speed.
  UploadProgress resumed = report("a", 40 * kMB);
  resumed.resumedFrom = 40 * kMB;
  // The first report after the resume has no span to measure yet, so the speed is 0.
  EXPECT_EQ(incoming.update(resumed, t0 + 20s).row.bytesPerSecond, 0U);
  resumed.received = 41 * kMB;
  // One megabyte in the one second since the resume gives 1 MB/s, not 41 MB spread over the whole
  // upload.
  EXPECT_EQ(incoming.update(resumed, t0 + 21s).row.bytesPerSecond, kMB);
}

// Sets how many files the server stored for this upload; a done report with zero is counted as
// failed in the batch.
UploadProgress stored(UploadProgress p, size_t files) {
  p.storedFiles = files;
  return p;
}

// Batches are kept per phone address: a batch ends when the last upload in flight from that
// address finishes or pauses, and reports how many files were stored and how many uploads stored
// none.
TEST(IncomingUploads, ABatchEndsWhenNothingIsInFlightFromThePhone) {
  IncomingUploads incoming;
  const auto t = IncomingUploads::Clock::time_point{} + 100s;
  struct Step {
    UploadProgress progress;
    std::optional<std::pair<int, int>> batch;  // stored and failed, when a batch ends
  };
  // Step 8 reports one stored and one failed, since b stored a file and d none while a's earlier
  // file belongs to the batch that ended at step 4; step 9 counts three files from a single upload
  // on the other phone.
  const std::vector<Step> steps = {
      {report("a", 0), std::nullopt},
      {report("b", 0), std::nullopt},
      {report("c", 0, Phase::receiving, "192.168.77.3"), std::nullopt},  // another phone
      {stored(report("a", 10, Phase::done), 1), std::nullopt},
      {report("b", 10, Phase::paused), std::pair{1, 0}},  // a stored, b waits: nothing in flight
      {report("b", 10), std::nullopt},                    // b resumes: a new batch
      {report("d", 0), std::nullopt},
      {stored(report("b", 20, Phase::done), 1), std::nullopt},
      {report("d", 20, Phase::done), std::pair{1, 1}},                             // d stored nothing
      {stored(report("c", 20, Phase::done, "192.168.77.3"), 3), std::pair{3, 0}},  // a form of three files
      {report("z", 0, Phase::paused), std::nullopt},                               // nothing ended: no notice
  };
  // Every step is fed at the same instant; only the batch notices are checked here.
  for (size_t i = 0; i < steps.size(); ++i) {
    const IncomingUploads::Update u = incoming.update(steps[i].progress, t);
    ASSERT_EQ(u.batchEnd.has_value(), steps[i].batch.has_value()) << "step " << i;
    if (!u.batchEnd) continue;
    EXPECT_EQ(std::pair(u.batchEnd->stored, u.batchEnd->failed), *steps[i].batch) << "step " << i;
    EXPECT_EQ(u.batchEnd->ip, steps[i].progress.remoteIp) << "step " << i;
    EXPECT_EQ(u.batchEnd->device, "Android · Chrome") << "step " << i;
  }
}

// A done report for an id never seen yields an empty row and no batch notice, so it is counted
// nowhere.
TEST(IncomingUploads, TheEndOfAnUploadNeverSeenIsDropped) {
  IncomingUploads incoming;
  UploadProgress ended;
  ended.id = "gone";
  ended.phase = Phase::done;
  const IncomingUploads::Update u = incoming.update(ended, IncomingUploads::Clock::now());
  EXPECT_TRUE(u.row.id.empty());
  EXPECT_FALSE(u.batchEnd);
}

}  // namespace
}  // namespace parlix
