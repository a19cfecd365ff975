// The application's start and stop hooks: the save folder, the server, the
// host context.
#include "core/app.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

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
  ASSERT_EQ(log.lines().size(), 2u);
  EXPECT_TRUE(log.lines()[0].starts_with("Files cannot be saved: cannot create the save folder " +
                                         dir.file("file/Parlix") + ": "))
      << log.lines()[0];
  EXPECT_EQ(log.lines()[1], "Failed to start HTTP server: failed to get LAN IP: no LAN IP address found");
  EXPECT_FALSE(app.getServerInfo().running);
  app.shutdown();
  EXPECT_EQ(log.lines().size(), 2u);
}

// A port held by another program: the server takes another and says which,
// in the log and in the server information the window and the terminal show.
TEST(AppHooksTest, ATakenPortIsNamedWithItsReplacement) {
  const int holder = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(holder, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(holder, 1), 0);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::getsockname(holder, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  const int taken = ntohs(addr.sin_port);

  test::TempDir dir;
  Config config{dir.file("Parlix"), "en", false, 80, false};
  config.port = taken;
  App app(config, AppServices{.saveConfig = [](const Config&) { return Status{}; }, .interfaces = wlan()});
  test::LogCapture log;
  app.startup(std::make_shared<RecordingContext>());
  const ServerInfo info = app.getServerInfo();
  ASSERT_TRUE(info.running);
  EXPECT_NE(info.port, taken);
  EXPECT_EQ(info.portTaken, taken);
  const std::string line = "Port " + std::to_string(taken) + " was taken; using " + std::to_string(info.port) +
                           " — update your firewall rule";
  EXPECT_EQ(info.portNotice, line);
  EXPECT_NE(std::find(log.lines().begin(), log.lines().end(), line), log.lines().end());
  const std::string json = json::encode(toJson(info));
  EXPECT_NE(json.find("\"portNotice\":\"Port " + std::to_string(taken)), std::string::npos) << json;
  EXPECT_NE(json.find("\"portTaken\":" + std::to_string(taken) + ",\"requireKey\""), std::string::npos) << json;
  EXPECT_EQ(json.find("saveDirProblem"), std::string::npos) << json;
  app.shutdown();
  ::close(holder);
}

// A save folder that cannot take files is a problem the host shows from the
// start, not only when a phone's file fails.
TEST(AppHooksTest, AnUnusableSaveFolderIsAProblemFromTheStart) {
  test::TempDir dir;
  dir.write("file", "");
  App app(Config{dir.file("file/Parlix"), "en", false, 80, false}, AppServices{.interfaces = wlan()});
  test::LogCapture log;
  app.startup(std::make_shared<RecordingContext>());
  const ServerInfo info = app.getServerInfo();
  EXPECT_TRUE(info.running);
  EXPECT_TRUE(info.saveDirProblem.starts_with("cannot create the save folder " + dir.file("file/Parlix")))
      << info.saveDirProblem;
  EXPECT_NE(json::encode(toJson(info)).find("\"saveDirProblem\":\"cannot create"), std::string::npos);
  EXPECT_EQ(info.portTaken, 0);
  app.shutdown();
}

}  // namespace
}  // namespace parlix
