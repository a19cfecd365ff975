// Errors as values, the process-wide logger and the time texts.

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <regex>
#include <set>
#include <thread>
#include <vector>

#include "platform/error.h"
#include "platform/log.h"
#include "platform/timetext.h"
#include "support/log_capture.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace parlix {
namespace {

using ::testing::ElementsAre;

// ---------------------------------------------------------------------------
// Error

TEST(Error, WrapKeepsTheCauseAndItsCode) {
  const Error leaf = Error::fromErrno(ENOENT, "open /x/config.json");
  EXPECT_EQ(leaf.message(), "open /x/config.json: No such file or directory");
  EXPECT_EQ(leaf.cause(), nullptr);

  const Error outer = leaf.wrap("failed to read settings").wrap("failed to start");
  EXPECT_EQ(outer.message(),
            "failed to start: failed to read settings: open /x/config.json: No such file or directory");
  ASSERT_NE(outer.cause(), nullptr);
  EXPECT_EQ(outer.cause()->message(), "failed to read settings: open /x/config.json: No such file or directory");
  EXPECT_EQ(&outer.root(), outer.cause()->cause());
  EXPECT_EQ(outer.root().message(), leaf.message());
  EXPECT_EQ(outer.code(), std::make_error_code(std::errc::no_such_file_or_directory));
  EXPECT_TRUE(outer.is(std::errc::no_such_file_or_directory));
  EXPECT_FALSE(outer.is(std::errc::permission_denied));
  EXPECT_EQ(leaf.root().message(), leaf.message());
}

TEST(Error, CodesMatchAcrossCategories) {
  // A code in the system category matches the portable condition.
  const Error e = Error::fromCode(std::error_code(EACCES, std::system_category())).wrap("failed to write");
  EXPECT_TRUE(e.is(std::errc::permission_denied));
  EXPECT_THAT(e.message(), ::testing::StartsWith("failed to write: "));
  EXPECT_EQ(e.code().value(), EACCES);
}

TEST(Error, PlainErrorsHaveNoCode) {
  const Error e = Error("no LAN IP address found").wrap("failed to get LAN IP");
  EXPECT_EQ(e.message(), "failed to get LAN IP: no LAN IP address found");
  EXPECT_FALSE(e.code());
  EXPECT_FALSE(e.is(std::errc::no_such_file_or_directory));
  EXPECT_FALSE(e.is(std::error_code()));
  EXPECT_EQ(Error::fromErrno(EEXIST).message(), "File exists");
}

TEST(Result, HoldsAValueOrAnError) {
  Result<int> ok = 5;
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, 5);
  EXPECT_FALSE(ok.status());

  Result<std::string> bad = Error("boom");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "boom");
  ASSERT_TRUE(bad.status());
  EXPECT_EQ(bad.status()->message(), "boom");
}

// ---------------------------------------------------------------------------
// Logger

TEST(Log, PrefixIsLocalTime) {
  const struct {
    std::time_t when;
    const char* tz;
    const char* prefix;
  } cases[] = {
      {1741944605, "UTC", "2025/03/14 09:30:05 "},  // 2025-03-14 09:30:05 UTC
      {1741944605, "JST-9", "2025/03/14 18:30:05 "},
      {1741944605, "EST5", "2025/03/14 04:30:05 "},
      {0, "UTC", "1970/01/01 00:00:00 "},
      {4102444799, "UTC", "2099/12/31 23:59:59 "},
  };
  for (const auto& tc : cases) {
    {
      test::ScopedEnv env("TZ", tc.tz);
      ::tzset();
      EXPECT_EQ(logPrefix(tc.when), tc.prefix) << tc.tz;
    }
    ::tzset();
  }
}

// Runs body with standard error sent to a file and returns what was written.
std::string captureStderr(const std::function<void()>& body) {
  test::TempDir dir;
  const std::string path = dir.file("stderr");
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const int saved = ::dup(STDERR_FILENO);
  ::dup2(fd, STDERR_FILENO);
  ::close(fd);
  body();
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  return dir.read("stderr");
}

TEST(Log, WritesPrefixedLinesToStandardError) {
  const std::string out = captureStderr([] {
    logf("Failed to parse config: {}", "unexpected end of JSON input");
    logLine("ends with a line feed\n");
    logLine("");
  });
  const std::regex line(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )");
  std::vector<std::string> lines;
  for (size_t start = 0; start < out.size();) {
    const size_t end = out.find('\n', start);
    ASSERT_NE(end, std::string::npos) << "unterminated line in " << out;
    lines.push_back(out.substr(start, end - start));
    start = end + 1;
  }
  ASSERT_EQ(lines.size(), 3u) << out;
  for (const std::string& l : lines)
    EXPECT_TRUE(std::regex_search(l, line, std::regex_constants::match_continuous)) << l;
  EXPECT_EQ(lines[0].substr(20), "Failed to parse config: unexpected end of JSON input");
  EXPECT_EQ(lines[1].substr(20), "ends with a line feed");
  EXPECT_EQ(lines[2].substr(20), "");
}

TEST(Log, LinesFromManyThreadsNeverMix) {
  constexpr int kThreads = 8;
  constexpr int kLines = 200;
  const std::string out = captureStderr([] {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([t] {
        const std::string body(3000, static_cast<char>('a' + t));
        for (int i = 0; i < kLines; ++i) logLine(body);
      });
    }
    for (auto& th : threads) th.join();
  });
  size_t count = 0;
  for (size_t start = 0; start < out.size(); ++count) {
    const size_t end = out.find('\n', start);
    ASSERT_NE(end, std::string::npos);
    const std::string body = out.substr(start + 20, end - start - 20);
    ASSERT_EQ(body.size(), 3000u);
    ASSERT_EQ(body.find_first_not_of(body[0]), std::string::npos) << "mixed line " << count;
    start = end + 1;
  }
  EXPECT_EQ(count, static_cast<size_t>(kThreads * kLines));
}

TEST(Log, CaptureTakesMessagesWithoutPrefixAndRestoresTheSink) {
  std::vector<std::string> outer;
  const LogSink before = setLogSink([&](std::string_view m) { outer.emplace_back(m); });
  {
    test::LogCapture capture;
    logf("{} + {}", 1, 2);
    logLine("second");
    EXPECT_THAT(capture.lines(), ElementsAre("1 + 2", "second"));
    capture.clear();
    EXPECT_TRUE(capture.lines().empty());
  }
  logLine("after");
  setLogSink(before);
  EXPECT_THAT(outer, ElementsAre("after"));
}

// ---------------------------------------------------------------------------
// Time texts

TEST(TimeText, LocalTimeForms) {
  {
    test::ScopedEnv env("TZ", "UTC");
    ::tzset();
    EXPECT_EQ(timestampText(1741944605), "2025-03-14 09:30:05");
    EXPECT_EQ(compactTimestampText(1741944605), "20250314_093005");
    EXPECT_EQ(timestampText(0), "1970-01-01 00:00:00");
  }
  {
    test::ScopedEnv env("TZ", "JST-9");
    ::tzset();
    EXPECT_EQ(compactTimestampText(1741944605), "20250314_183005");
  }
  ::tzset();
}

}  // namespace
}  // namespace parlix
