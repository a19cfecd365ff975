// The application's start and stop hooks: the save folder, the server, the
// host context.
#include "core/app.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/fed_interfaces.h"
#include "support/http_client.h"
#include "support/log_capture.h"
#include "support/recording_context.h"
#include "support/temp_dir.h"

namespace parlix {
namespace {

using test::HttpClient;
using test::noLan;
using test::RecordingContext;
using test::wlan;

TEST(AppHooksTest, StartupCreatesTheSaveFolderAndStartsTheServer) {
  test::TempDir dir;
  std::string saveDir = dir.file("a/b/Parlix");
  App app(Config{saveDir, "ja", false, 80, false}, AppServices{.interfaces = wlan()});
  test::LogCapture log;
  auto ctx = std::make_shared<RecordingContext>();

  EXPECT_EQ(app.context(), nullptr);
  app.startup(ctx);
  EXPECT_EQ(app.context(), ctx);
  EXPECT_TRUE(std::filesystem::is_directory(saveDir));
  ASSERT_TRUE(app.getServerInfo().running);
  EXPECT_TRUE(HttpClient(app.getServerInfo().port).connected());

  app.shutdown();
  EXPECT_FALSE(app.getServerInfo().running);
  EXPECT_EQ(log.lines().back(), "HTTP server stopped");
}

TEST(AppHooksTest, StartupFailuresAreLoggedOrIgnored) {
  // The save folder cannot be made (a file is in the way); the server cannot
  // start. Only the second is logged.
  test::TempDir dir;
  dir.write("file", "");
  App app(Config{dir.file("file/Parlix"), "ja", false, 80, false}, AppServices{.interfaces = noLan()});
  test::LogCapture log;
  auto ctx = std::make_shared<RecordingContext>();
  app.startup(ctx);
  EXPECT_EQ(app.context(), ctx);
  EXPECT_EQ(log.lines(),
            std::vector<std::string>{"Failed to start HTTP server: failed to get LAN IP: no LAN IP address found"});
  EXPECT_FALSE(app.getServerInfo().running);
  app.shutdown();
  EXPECT_EQ(log.lines().size(), 1u);
}

}  // namespace
}  // namespace parlix
