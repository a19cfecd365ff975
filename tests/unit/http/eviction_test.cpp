// Which connection gives up its slot when every slot is taken, and the
// meter of a request's pace that the choice reads.
#include "http/eviction.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http/transfer_meter.h"

namespace parlix::http {
namespace {

using namespace std::chrono_literals;

constexpr auto kWindow = 20s;
constexpr uint64_t kRate = 1024;  // bytes a second: 20 KiB over the window
const Clock::time_point kNow = Clock::time_point{} + 1000h;

// A connection described as: idle since `ago`; or in a request begun `ago`,
// blocked on its client or busy in its handler, having moved `bytes` over
// the window.
ConnectionActivity idle(Clock::duration ago) { return {false, false, kNow - ago, 0}; }
ConnectionActivity onPeer(Clock::duration ago, uint64_t bytes) { return {true, true, kNow - ago, bytes}; }
ConnectionActivity working(Clock::duration ago, uint64_t bytes) { return {true, false, kNow - ago, bytes}; }

TEST(ChooseEviction, PicksTheIdleOneFirstThenTheSlowestStalledRequestAndNeverAMovingOne) {
  struct Case {
    std::string what;
    std::vector<ConnectionActivity> conns;
    std::optional<size_t> chosen;
  };
  const std::vector<Case> cases = {
      {"nothing served", {}, std::nullopt},
      {"the longest idle of several", {idle(5s), idle(30s), idle(1s)}, 1},
      {"an idle one before a stalled request", {onPeer(5min, 0), idle(1ms)}, 1},
      {"a reader that never reads (nothing moved for the window)", {working(1h, 0), onPeer(25s, 0)}, 1},
      {"a body trickling below the floor", {onPeer(30s, 20 * 1024 - 1)}, 0},
      {"a body at exactly the floor keeps its slot", {onPeer(30s, 20 * 1024)}, std::nullopt},
      {"a fast upload keeps its slot", {onPeer(10min, 50u << 20)}, std::nullopt},
      {"a stalled request younger than the window keeps its slot", {onPeer(19s, 0)}, std::nullopt},
      {"a handler at work (disk, recompression) keeps its slot, however quiet", {working(10min, 0)}, std::nullopt},
      {"the slowest of the slow goes first", {onPeer(1min, 900), onPeer(1min, 10), onPeer(1min, 5000)}, 1},
      {"on a tie the oldest request goes first", {onPeer(40s, 0), onPeer(2min, 0), onPeer(1min, 0)}, 1},
      {"a moving request among slow ones is passed over",
       {onPeer(1min, 1u << 20), working(1min, 0), onPeer(1min, 100)},
       2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(chooseEviction(c.conns, kNow, kWindow, kRate), c.chosen) << c.what;
  }
}

TEST(ChooseEviction, AZeroRateFloorStillFreesRequestsThatMovedNothing) {
  const std::vector<ConnectionActivity> conns = {onPeer(1min, 1), onPeer(1min, 0)};
  EXPECT_EQ(chooseEviction(conns, kNow, kWindow, 0), 1u);
}

TEST(TransferMeter, CountsWhatMovedOverTheLastWindowOnly) {
  TransferMeter meter(8s);  // steps of one second
  const Clock::time_point t0 = Clock::time_point{} + 100s;
  meter.moved(100, t0);
  meter.moved(50, t0 + 3s);
  EXPECT_EQ(meter.recentBytes(t0 + 3s), 150u);
  EXPECT_EQ(meter.recentBytes(t0 + 7s), 150u);
  EXPECT_EQ(meter.recentBytes(t0 + 8s), 50u);  // the first step has left the window
  EXPECT_EQ(meter.recentBytes(t0 + 11s), 0u);
  meter.moved(7, t0 + 20s);  // a bucket reused after a wrap starts from nothing
  EXPECT_EQ(meter.recentBytes(t0 + 20s), 7u);
  meter.reset();
  EXPECT_EQ(meter.recentBytes(t0 + 20s), 0u);
}

}  // namespace
}  // namespace parlix::http
