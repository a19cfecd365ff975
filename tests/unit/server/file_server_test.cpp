// The upload server's lifecycle (Start, Stop, the accessors and the upload
// address), in-process with a fed interface list and a real client on
// 127.0.0.1.
#include "server/file_server.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <thread>

#include "lan/address.h"
#include "lan/net_interfaces.h"
#include "platform/log.h"
#include "support/fed_interfaces.h"
#include "support/http_client.h"
#include "support/log_capture.h"
#include "support/recording_hooks.h"
#include "support/temp_dir.h"

namespace parlix {
namespace {

using namespace std::chrono_literals;
using test::HttpClient;
using test::httpRequest;

using test::FedInterfaces;
using test::lanOn;
using test::noLan;
using test::upInterface;
using test::wlan;

// The settings the tests start from; a test changes them at will.
const ServerSettings kSettings{.saveDir = "", .lang = "en", .compress = {}};

// Waits for a line that another thread logs.
bool waitForLine(const test::LogCapture& log, const std::string& line) {
  for (auto end = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < end;) {
    auto all = log.lines();
    if (std::find(all.begin(), all.end(), line) != all.end()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

TEST(FileServerTest, StartServesStopStopsAndTheFieldsFollow) {
  test::RecordingHooks host(kSettings);
  auto interfaces = wlan();
  FileServer fs(host.hooks(), interfaces);
  test::LogCapture log;

  EXPECT_EQ(fs.uploadUrl(), "");
  ASSERT_TRUE(fs.start().ok());
  int port = fs.port();
  ASSERT_GT(port, 0);
  EXPECT_TRUE(fs.isRunning());
  EXPECT_EQ(fs.lanIp(), "192.168.77.1");
  EXPECT_EQ(fs.uploadUrl(), fmt::format("http://192.168.77.1:{}/upload?lang=en", port));
  EXPECT_TRUE(waitForLine(log, fmt::format("Upload URL: http://192.168.77.1:{}/upload", port)));
  EXPECT_TRUE(waitForLine(log, fmt::format("HTTP server starting on 0.0.0.0:{}", port)));

  // A language change shows in the next address.
  host.changeSettings([](ServerSettings& s) { s.lang = "ja"; });
  EXPECT_EQ(fs.uploadUrl(), fmt::format("http://192.168.77.1:{}/upload?lang=ja", port));

  // Both routes are registered, everything else is 404.
  for (const char* path : {"/upload", "/upload?lang=en", "/api/upload"}) {
    auto r = httpRequest(port, "GET", path);
    ASSERT_TRUE(r) << path;
    EXPECT_NE(r->status, 404) << path;
  }
  auto nf = httpRequest(port, "GET", "/upload/");
  ASSERT_TRUE(nf);
  EXPECT_EQ(nf->status, 404);

  Status again = fs.start();
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again->message(), "server is already running");
  EXPECT_EQ(fs.port(), port);
  EXPECT_TRUE(fs.isRunning());

  EXPECT_TRUE(fs.stop().ok());
  EXPECT_FALSE(fs.isRunning());
  EXPECT_EQ(fs.uploadUrl(), "");
  EXPECT_EQ(fs.port(), port);
  EXPECT_EQ(fs.lanIp(), "192.168.77.1");
  EXPECT_FALSE(HttpClient(port).connected());
  EXPECT_EQ(log.lines().back(), "HTTP server stopped");

  // A second stop does nothing and logs nothing.
  size_t logged = log.lines().size();
  EXPECT_TRUE(fs.stop().ok());
  EXPECT_EQ(log.lines().size(), logged);

  // A new start picks the address and the port afresh.
  interfaces->set(std::vector<NetInterface>{upInterface("Ethernet", {{10, 0, 0, 7}})});
  ASSERT_TRUE(fs.start().ok());
  EXPECT_EQ(fs.lanIp(), "10.0.0.7");
  auto r = httpRequest(fs.port(), "GET", "/");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 404);
  EXPECT_TRUE(fs.stop().ok());
}

TEST(FileServerTest, StopBeforeStartDoesNothing) {
  test::RecordingHooks host(kSettings);
  FileServer fs(host.hooks(), wlan());
  test::LogCapture log;
  EXPECT_TRUE(fs.stop().ok());
  EXPECT_TRUE(log.lines().empty());
  EXPECT_FALSE(fs.isRunning());
  EXPECT_EQ(fs.uploadUrl(), "");
}

TEST(FileServerTest, StartWithoutLANAddressChangesNothing) {
  test::RecordingHooks host(kSettings);
  FileServer fs(host.hooks(), noLan());
  Status st = fs.start();
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st->message(), "failed to get LAN IP: no LAN IP address found");
  EXPECT_EQ(st->root().message(), "no LAN IP address found");
  EXPECT_FALSE(fs.isRunning());
  EXPECT_EQ(fs.lanIp(), "");
  EXPECT_EQ(fs.port(), 0);
  EXPECT_EQ(fs.uploadUrl(), "");
  EXPECT_TRUE(fs.stop().ok());
}

TEST(FileServerTest, PortFailureKeepsTheChosenAddress) {
  test::RecordingHooks host(kSettings);
  auto interfaces = wlan();
  FileServer fs(host.hooks(), interfaces);
  // UndefinedBehaviorSanitizer checks the object of a polymorphic call the
  // first time it meets its type, probing memory through a pipe; with no
  // descriptor free that probe fails and is reported as a bad object. Make
  // the calls that Start makes on its way to the port failure once while
  // descriptors are free.
  ASSERT_TRUE(chooseLanAddress(*interfaces));
  EXPECT_TRUE(Error::fromErrno(EMFILE).wrap("warm-up").is(std::errc::too_many_files_open));

  // Use up every file descriptor, so that no socket can be opened.
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
  rlimit low = old;
  low.rlim_cur = std::min<rlim_t>(old.rlim_cur, 256);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  std::vector<int> held;
  for (int fd; (fd = dup(STDIN_FILENO)) >= 0;) held.push_back(fd);
  Status st = fs.start();
  for (int fd : held) close(fd);
  setrlimit(RLIMIT_NOFILE, &old);

  ASSERT_FALSE(st.ok());
  EXPECT_TRUE(st->message().starts_with("failed to find available port: ")) << st->message();
  EXPECT_TRUE(st->is(std::errc::too_many_files_open));
  EXPECT_EQ(fs.lanIp(), "192.168.77.1");
  EXPECT_FALSE(fs.isRunning());
  EXPECT_EQ(fs.uploadUrl(), "");
}

}  // namespace
}  // namespace parlix
