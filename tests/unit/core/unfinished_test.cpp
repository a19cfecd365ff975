// The window's operations on unfinished resumable uploads, and the full-disk
// failure that says how much they hold.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "core/app.h"
#include "platform/json.h"
#include "server/size_text.h"
#include "server/tus_staging.h"
#include "support/fed_interfaces.h"
#include "support/log_capture.h"
#include "support/recording_context.h"
#include "support/temp_dir.h"

namespace parlix {
namespace {

using test::RecordingContext;
using ::testing::HasSubstr;

constexpr uint64_t kMB = 1024 * 1024;

TEST(ByteSizeText, RoundsLikeTheWindow) {
  const struct {
    uint64_t bytes;
    const char* text;
  } cases[] = {
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1.0 KB"},
      {1331, "1.3 KB"},
      {kMB - 1, "1024.0 KB"},
      {12 * kMB, "12.0 MB"},
      {116 * kMB, "116.0 MB"},
      {116 * kMB + kMB / 20, "116.0 MB"},      // just short of half-way
      {116 * kMB + kMB / 20 + 1, "116.1 MB"},  // past it
      {uint64_t{1024} * kMB, "1.00 GB"},
      {uint64_t{2} * 1024 * kMB, "2.00 GB"},
  };
  for (const auto& c : cases) EXPECT_EQ(byteSizeText(c.bytes), c.text) << c.bytes;
}

class UnfinishedOperations : public ::testing::Test {
 protected:
  // Stages an upload in the save folder as the server does, with received
  // bytes in its data file and, when storedAs is given, noted as stored.
  std::string stage(char digit, const std::string& metadata, uint64_t length, uint64_t received,
                    const std::string& storedAs = {}) {
    TusUploadInfo info;
    info.id = std::string(32, digit);
    info.dir = saveDir;
    info.metadata = metadata;
    info.length = length;
    info.created = std::time(nullptr) - 60;
    info.expires = info.created + kTusLifetime;
    EXPECT_TRUE(createTusStaging(info).ok());
    dir.write("save/" + tusDataName(info.id), std::string(received, 'x'));
    if (!storedAs.empty()) noteTusStored(info, storedAs);
    return info.id;
  }

  test::TempDir dir;
  std::string saveDir = dir.file("save");
  App app{[this] {
            Config c;
            c.saveDir = saveDir;
            c.lang = "en";
            return c;
          }(),
          AppServices{.interfaces = test::noLan(), .server = {}}};
};

// "aGFsZi5tb3Y=" is "half.mov".
TEST_F(UnfinishedOperations, ListedDiscardedAndCountedOnAFullDisk) {
  test::LogCapture log;
  auto ctx = std::make_shared<RecordingContext>();
  app.startup(ctx);
  const std::string half = stage('a', "filename aGFsZi5tb3Y=", 4 * kMB, 3 * kMB);
  const std::string stored = stage('b', "filename d2hvbGUudHh0", 3, 0, "whole.txt");

  std::vector<TusUploads::Unfinished> list = app.getUnfinishedUploads();
  ASSERT_EQ(list.size(), 1U);
  EXPECT_EQ(list[0].id, half);
  const std::string row = json::encode(toJson(list[0]));
  EXPECT_EQ(row,
            fmt::format(R"({{"busy":false,"created":{},"fileName":"half.mov","id":"{}","length":{},"received":{}}})",
                        list[0].created, half, 4 * kMB, 3 * kMB));

  // A full disk says how much the unfinished uploads hold, in the window's
  // line and in the log; the reason code stays.
  app.reportUploadFailure(UploadFailure{"big.mov", UploadFailureReason::noSpace, Error("no space left on device")});
  ASSERT_EQ(ctx->events().size(), 1U);
  EXPECT_EQ(ctx->events()[0].second,
            R"({"error":"no space left on device; unfinished uploads hold 3.0 MB","fileName":"big.mov",)"
            R"("reason":"no_space","unfinishedBytes":3145728})");
  EXPECT_EQ(log.lines().back(), "Not enough disk space to save big.mov; unfinished uploads hold 3.0 MB");

  // Other failures carry no such count.
  app.reportUploadFailure(UploadFailure{"c.txt", UploadFailureReason::notWritable, Error("read-only")});
  EXPECT_EQ(ctx->events().back().second, R"({"error":"read-only","fileName":"c.txt","reason":"not_writable"})");

  // Discarding takes the staged files; a stored upload's record is no
  // unfinished upload and stays.
  Status refused = app.discardUpload(stored);
  ASSERT_FALSE(refused.ok());
  EXPECT_THAT(refused.error().message(), HasSubstr("stored already as whole.txt"));
  EXPECT_THAT(log.lines().back(), HasSubstr("Failed to discard upload " + stored));
  ASSERT_TRUE(app.discardUpload(half).ok());
  EXPECT_FALSE(dir.exists("save/" + tusDataName(half)));
  EXPECT_FALSE(dir.exists("save/" + tusInfoName(half)));
  EXPECT_TRUE(dir.exists("save/" + tusInfoName(stored)));
  EXPECT_TRUE(app.getUnfinishedUploads().empty());
  EXPECT_EQ(app.unfinishedBytes(), 0U);
  app.shutdown();
}

}  // namespace
}  // namespace parlix
