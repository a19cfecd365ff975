/*
 * Checks App's upload history and the events it sends to the window. Records become JSON with
 * their optional members left out. The history keeps the ten newest, newest first, and hands out
 * copies. An event goes out only once startup has supplied a context. Failure reports become
 * events but never history entries, and under concurrent additions each record is announced once,
 * with the history in the same order as the events.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <latch>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/app.h"
#include "platform/json.h"
#include "server/upload_record.h"
#include "support/fed_interfaces.h"
#include "support/recording_context.h"

namespace parlix {
namespace {

using test::RecordingContext;

// Every field but the timestamp varies with i, so two records compare equal only when built from
// the same i: record(3) is file3.jpg, size 3, saved at /save/file3.jpg.
UploadRecord record(int i) {
  UploadRecord r;
  r.fileName = "file" + std::to_string(i) + ".jpg";
  r.size = i;
  r.timestamp = "2025-03-14 09:30:05";
  r.savePath = "/save/" + r.fileName;
  return r;
}

Config testConfig() {
  Config c;
  c.lang = "ja";
  return c;
}

// compressed appears only when true and originalSize only when nonzero: the plain record has
// neither, and notSmaller has originalSize 300 without compressed, even though that equals its
// size.
TEST(UploadRecordJson, HasOneFormWithOptionalMembersLeftOut) {
  UploadRecord plain{"a.jpg", 12, "2025-03-14 09:30:05", R"(C:\dl\a.jpg)", false, 0};
  EXPECT_EQ(json::encode(toJson(plain)),
            R"({"fileName":"a.jpg","size":12,"timestamp":"2025-03-14 09:30:05","savePath":"C:\\dl\\a.jpg"})");

  // 4000000000 lies beyond the 32-bit signed range, so the expected text checks that the original
  // size is written as a whole integer.
  UploadRecord compressed{"b.jpg", 10, "2025-03-14 09:30:06", "/dl/b.jpg", true, 4000000000};
  EXPECT_EQ(json::encode(toJson(compressed)), R"({"fileName":"b.jpg","size":10,"timestamp":"2025-03-14 09:30:06",)"
                                              R"("savePath":"/dl/b.jpg","compressed":true,"originalSize":4000000000})");

  UploadRecord notSmaller{"c.png", 300, "2025-03-14 09:30:07", "/dl/c.png", false, 300};
  EXPECT_EQ(json::encode(toJson(notSmaller)), R"({"fileName":"c.png","size":300,"timestamp":"2025-03-14 09:30:07",)"
                                              R"("savePath":"/dl/c.png","originalSize":300})");
}

TEST(UploadHistory, KeepsTheTenNewestFirst) {
  App app(testConfig(), AppServices{.interfaces = test::noLan()});
  EXPECT_TRUE(app.getUploadHistory().empty());
  for (int i = 1; i <= 11; ++i) app.addUploadRecord(record(i));
  const std::vector<UploadRecord> history = app.getUploadHistory();
  ASSERT_EQ(history.size(), 10u);
  // Eleven additions into a history of ten drop record(1), the oldest; history[0] is record(11)
  // and history[9] is record(2).
  for (size_t k = 0; k < history.size(); ++k) EXPECT_EQ(history[k], record(11 - static_cast<int>(k)));

  // Same-named uploads are separate entries.
  app.addUploadRecord(record(11));
  // Adding record(11) again is not merged with the earlier copy; both now sit at the front.
  EXPECT_EQ(app.getUploadHistory()[0], app.getUploadHistory()[1]);
}

TEST(UploadHistory, ReturnedListIsACopy) {
  App app(testConfig(), AppServices{.interfaces = test::noLan()});
  app.addUploadRecord(record(1));
  // Taken while the history held one record; the later addition must not show up in it.
  const std::vector<UploadRecord> before = app.getUploadHistory();
  app.addUploadRecord(record(2));
  ASSERT_EQ(before.size(), 1u);
  EXPECT_EQ(before[0], record(1));
  EXPECT_EQ(app.getUploadHistory().size(), 2u);
}

TEST(UploadHistory, EmitsOnlyOnceAContextIsSet) {
  App app(testConfig(), AppServices{.interfaces = test::noLan()});
  app.addUploadRecord(record(1));  // before the start hook: kept, not announced
  auto ctx = std::make_shared<RecordingContext>();
  app.startup(ctx);
  // startup does not replay what was added before it, so nothing is announced for record(1).
  EXPECT_TRUE(ctx->events().empty());
  app.addUploadRecord(record(2));
  const auto events = ctx->events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, "upload:completed");
  EXPECT_EQ(events[0].second, json::encode(toJson(record(2))));
  EXPECT_EQ(app.getUploadHistory().size(), 2u);
}

TEST(UploadHistory, FailuresReachTheWindowAndLeaveTheHistoryAlone) {
  App app(testConfig(), AppServices{.interfaces = test::noLan()});
  // This report produces no event once the context arrives and no history entry.
  app.reportUploadFailure(UploadFailure{"early.txt", UploadFailureReason::noSpace, Error("x")});  // no window yet
  auto ctx = std::make_shared<RecordingContext>();
  app.startup(ctx);
  app.reportUploadFailure(UploadFailure{"a<b>.txt", UploadFailureReason::noSpace, Error("disk full")});
  app.reportUploadFailure(UploadFailure{"", UploadFailureReason::malformed, Error("cut")});
  app.addUploadRecord(record(1));
  const auto events = ctx->events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].first, "upload:failed");
  // Keys come in byte order, the angle brackets in the name are escaped, and this noSpace failure
  // carries unfinishedBytes while the malformed one below does not.
  EXPECT_EQ(events[0].second,
            R"({"error":"disk full","fileName":"a\u003cb\u003e.txt","reason":"no_space","unfinishedBytes":0})");
  EXPECT_EQ(events[1].first, "upload:failed");
  EXPECT_EQ(events[1].second, R"({"error":"cut","fileName":"","reason":"malformed"})");
  EXPECT_EQ(events[2].first, "upload:completed");
  EXPECT_EQ(app.getUploadHistory().size(), 1u);
}

TEST(UploadHistory, ConcurrentAdditionsAllLandAndEventsFollowHistoryOrder) {
  App app(testConfig(), AppServices{.interfaces = test::noLan()});
  auto ctx = std::make_shared<RecordingContext>(std::chrono::microseconds(50));
  app.startup(ctx);
  constexpr int kRounds = 20;
  constexpr int kThreads = 8;
  constexpr int kPerThread = 3;
  int next = 0;
  for (int round = 0; round < kRounds; ++round) {
    std::latch go(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      // Each thread gets its own run of indices: in round 0 thread 2 adds records 6, 7 and 8, and
      // next moves on by 24 per round, so no record is added twice.
      threads.emplace_back([&, first = next + t * kPerThread] {
        // All eight threads wait at the latch and start together, so additions and reads
        // interleave.
        go.arrive_and_wait();
        for (int i = 0; i < kPerThread; ++i) {
          app.addUploadRecord(record(first + i));
          (void)app.getUploadHistory();
        }
      });
    }
    for (std::thread& t : threads) t.join();
    next += kThreads * kPerThread;

    // Every addition was announced once; the history holds the records of the
    // last ten events, the last one first.
    const auto events = ctx->events();
    // One event per addition: 24 after round 0, 480 after the last round.
    ASSERT_EQ(events.size(), static_cast<size_t>(next));
    const std::vector<UploadRecord> history = app.getUploadHistory();
    ASSERT_EQ(history.size(), 10u);
    for (size_t k = 0; k < history.size(); ++k) {
      // history[0] must match the last event and history[9] the tenth from last, so the history
      // keeps the order in which the events were sent.
      ASSERT_EQ(json::encode(toJson(history[k])), events[events.size() - 1 - k].second) << "round " << round;
    }
  }
  std::set<std::string> distinct;
  for (const auto& e : ctx->events()) distinct.insert(e.second);
  // All 480 payloads differ, so no record was announced twice.
  EXPECT_EQ(distinct.size(), static_cast<size_t>(next));
}

}  // namespace
}  // namespace parlix
