// The progress reporter: the first report at once, then at most one per
// interval while bytes arrive (a new file is told at once), and exactly one
// last report.
#include "server/upload_progress.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace parlix {
namespace {

using namespace std::chrono_literals;
using Phase = UploadProgress::Phase;

TEST(ProgressReporter, ThrottlesWhileArrivingAndAlwaysEnds) {
  std::vector<UploadProgress> reports;
  auto now = ProgressReporter::Clock::time_point{} + 1h;
  {
    UploadProgress start;
    start.id = "u";
    ProgressReporter reporter([&](const UploadProgress& p) { reports.push_back(p); }, start, [&] { return now; });
    for (int i = 1; i <= 100; ++i) {  // 100 chunks in one second
      now += 10ms;
      reporter.advance(static_cast<uint64_t>(i) * 1000, "a.jpg");
    }
    now += 1ms;
    reporter.advance(100'500, "b.jpg");  // a new file: at once
    reporter.advance(100'600, "b.jpg");
    reporter.end(Phase::paused);
    reporter.end(Phase::done);  // nothing more
    reporter.advance(200'000);
  }  // and nothing at destruction
  std::vector<uint64_t> received;
  for (const UploadProgress& p : reports) received.push_back(p.received);
  // start, "a.jpg" seen, then every 250 ms, "b.jpg", the end.
  EXPECT_EQ(received, (std::vector<uint64_t>{0, 1000, 26'000, 51'000, 76'000, 100'500, 100'600}));
  EXPECT_EQ(reports.back().phase, Phase::paused);
  EXPECT_EQ(reports.back().fileName, "b.jpg");
  for (size_t i = 0; i + 1 < reports.size(); ++i) EXPECT_EQ(reports[i].phase, Phase::receiving);
}

TEST(ProgressReporter, EndsAsDoneWhenDestroyedAndToleratesNoListener) {
  std::vector<Phase> phases;
  {
    ProgressReporter reporter([&](const UploadProgress& p) { phases.push_back(p.phase); }, UploadProgress{});
  }
  EXPECT_EQ(phases, (std::vector<Phase>{Phase::receiving, Phase::done}));
  ProgressReporter silent({}, UploadProgress{});
  silent.advance(5, "x");
  silent.end(Phase::done);
}

TEST(RemoteIp, DropsThePort) {
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"192.168.77.2:51234", "192.168.77.2"},
      {"[fe80::1]:8080", "fe80::1"},
      {"fe80::1", "fe80::1"},
      {"10.0.0.1", "10.0.0.1"},
      {"", ""},
      {"unknown peer", "unknown peer"},
  };
  for (const auto& [peer, ip] : cases) EXPECT_EQ(remoteIpOf(peer), ip) << peer;
}

}  // namespace
}  // namespace parlix
