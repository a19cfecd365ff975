// How a phone reaches the application: the address that follows the network
// and the user's choice, the steady port, and the access key.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <regex>
#include <thread>

#include "core/app.h"
#include "support/fed_interfaces.h"
#include "support/http_client.h"
#include "support/log_capture.h"
#include "support/recording_context.h"
#include "support/temp_dir.h"

namespace parlix {
namespace {

using namespace std::chrono_literals;
using test::FedInterfaces;
using test::HttpClient;
using test::RecordingContext;
using test::upInterface;

// Waits (5 s at most) until done() holds; the network is looked at every
// 20 ms in these tests.
template <class F>
bool eventually(F done) {
  // Polls every 10 ms until five seconds have passed, then checks once more so a condition met
  // right at the deadline still counts.
  for (auto end = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < end;) {
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return done();
}

// Collects every Config the App saves; the saver may be called from the App's own threads, hence
// the lock.
struct SavedConfigs {
  std::mutex mu;
  std::vector<Config> saves;
  std::function<Status(const Config&)> saver() {
    return [this](const Config& c) {
      std::lock_guard lock(mu);
      saves.push_back(c);
      return Status{};
    };
  }
  Config last() {
    std::lock_guard lock(mu);
    // A default Config when nothing has been saved yet.
    return saves.empty() ? Config{} : saves.back();
  }
};

// Save folder inside the temporary directory, English, quality 80; other fields keep their
// defaults.
Config baseConfig(const test::TempDir& dir) {
  Config c;
  c.saveDir = dir.file("save");
  c.lang = "en";
  c.imageQuality = 80;
  return c;
}

bool hasEvent(const RecordingContext& ctx, const std::string& name) {
  for (const auto& [event, payload] : ctx.events()) {
    if (event == name) return true;
  }
  return false;
}

TEST(ReachTest, WaitsForANetworkAndFollowsTheAddress) {
  test::TempDir dir;
  // Only loopback at first, which the App does not take as a network.
  auto lan = std::make_shared<FedInterfaces>(std::vector<NetInterface>{upInterface("lo", {{127, 0, 0, 1}})});
  SavedConfigs saved;
  // A 20 ms networkPoll lets the App notice interface changes well within eventually's five
  // seconds.
  App app(baseConfig(dir), AppServices{.saveConfig = saved.saver(), .interfaces = lan, .networkPoll = 20ms});
  auto ctx = std::make_shared<RecordingContext>();
  test::LogCapture log;
  app.startup(ctx);

  ServerInfo info = app.getServerInfo();
  EXPECT_FALSE(info.running);
  // Not running but waiting: the window can show that it looks for a network.
  EXPECT_TRUE(info.waiting);

  // A network appears: the server starts on it and the window hears of it.
  lan->set(std::vector<NetInterface>{upInterface("wlan0", {{192, 168, 77, 1}})});
  ASSERT_TRUE(eventually([&] { return app.getServerInfo().running; }));
  info = app.getServerInfo();
  EXPECT_FALSE(info.waiting);
  EXPECT_EQ(info.lanIp, "192.168.77.1");
  // The window hears of it through a server:changed event, which may come after the state changes,
  // hence eventually.
  EXPECT_TRUE(eventually([&] { return hasEvent(*ctx, "server:changed"); }));

  // The address moves.
  lan->set(std::vector<NetInterface>{upInterface("wlan0", {{10, 0, 0, 7}})});
  ASSERT_TRUE(eventually([&] { return app.getServerInfo().lanIp == "10.0.0.7"; }));
  EXPECT_EQ(app.getServerInfo().url, fmt::format("http://10.0.0.7:{}/upload?lang=en", info.port));
  // The logged address leaves out the lang parameter.
  EXPECT_EQ(log.lines().back(), fmt::format("Upload URL: http://10.0.0.7:{}/upload", info.port));

  // Gone: no address to show, the window says it waits; then back.
  lan->set(std::vector<NetInterface>{});
  ASSERT_TRUE(eventually([&] { return app.getServerInfo().waiting; }));
  EXPECT_EQ(app.getServerInfo().url, "");
  lan->set(std::vector<NetInterface>{upInterface("eth0", {{192, 168, 1, 4}})});
  ASSERT_TRUE(eventually([&] { return app.getServerInfo().lanIp == "192.168.1.4"; }));
  EXPECT_FALSE(app.getServerInfo().waiting);
  app.shutdown();
}

TEST(ReachTest, TheChosenInterfaceIsRememberedAndFollowed) {
  test::TempDir dir;
  auto lan = std::make_shared<FedInterfaces>(std::vector<NetInterface>{
      upInterface("docker0", {{172, 17, 0, 1}}),
      upInterface("wlan0", {{192, 168, 1, 20}}),
  });
  SavedConfigs saved;
  App app(baseConfig(dir), AppServices{.saveConfig = saved.saver(), .interfaces = lan, .networkPoll = 20ms});
  auto ctx = std::make_shared<RecordingContext>();
  app.startup(ctx);
  ServerInfo info = app.getServerInfo();
  ASSERT_TRUE(info.running);
  // docker0 is listed first but is a virtual bridge, so the wireless address is preferred and
  // docker0 comes second in addresses.
  EXPECT_EQ(info.lanIp, "192.168.1.20");  // the virtual bridge ranks last
  ASSERT_EQ(info.addresses.size(), 2u);
  EXPECT_EQ(info.addresses[1].interfaceName, "docker0");
  EXPECT_TRUE(info.addresses[1].virtualAdapter);

  // Choosing an interface by name saves it as networkInterface and moves the server's address at
  // once.
  ASSERT_TRUE(app.setAddress("docker0").ok());
  EXPECT_EQ(saved.last().networkInterface, "docker0");
  info = app.getServerInfo();
  EXPECT_EQ(info.lanIp, "172.17.0.1");
  EXPECT_EQ(info.interfaceName, "docker0");
  EXPECT_TRUE(hasEvent(*ctx, "server:changed"));
  app.shutdown();

  // The next run starts on the remembered interface.
  App next(saved.last(), AppServices{.saveConfig = saved.saver(), .interfaces = lan});
  next.startup(std::make_shared<RecordingContext>());
  EXPECT_EQ(next.getServerInfo().lanIp, "172.17.0.1");
}

// The port a run gets is saved as lastPort, leaving the configured port at 0, and the next run
// asks for it again; if another run holds it, any free port is used and the clash is logged.
TEST(ReachTest, ThePortStaysFromRunToRunAndFallsBackWhenTaken) {
  test::TempDir dir;
  SavedConfigs saved;
  int first = 0;
  {
    App app(baseConfig(dir), AppServices{.saveConfig = saved.saver(), .interfaces = test::wlan()});
    app.startup(std::make_shared<RecordingContext>());
    first = app.getServerInfo().port;
    ASSERT_NE(first, 0);
    EXPECT_EQ(saved.last().lastPort, first);
    EXPECT_EQ(saved.last().port, 0);
  }
  {
    // Same saved Config: the first run's port comes back.
    App app(saved.last(), AppServices{.saveConfig = saved.saver(), .interfaces = test::wlan()});
    app.startup(std::make_shared<RecordingContext>());
    EXPECT_EQ(app.getServerInfo().port, first);

    // While this run holds the port, another one gets any free port.
    test::LogCapture log;
    App other(saved.last(), AppServices{.saveConfig = saved.saver(), .interfaces = test::wlan()});
    other.startup(std::make_shared<RecordingContext>());
    ASSERT_TRUE(other.getServerInfo().running);
    EXPECT_NE(other.getServerInfo().port, first);
    // The first run's serving thread may log its start into this capture too.
    const std::vector<std::string> lines = log.lines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
      return line.starts_with(fmt::format("Port {} is not available", first));
    })) << testing::PrintToString(lines);
  }
}

// With requireKey set the address carries a 32-digit lowercase hex key as k; uploads and the
// upload page need it, and it never appears in the log.
TEST(ReachTest, TheAccessKeyGuardsUploadsAndStaysOutOfTheLog) {
  test::TempDir dir;
  Config config = baseConfig(dir);
  config.requireKey = true;
  test::LogCapture log;
  App app(config, AppServices{.interfaces = test::wlan()});
  app.startup(std::make_shared<RecordingContext>());
  const ServerInfo info = app.getServerInfo();
  ASSERT_TRUE(info.running);
  EXPECT_TRUE(info.requireKey);
  std::smatch m;
  ASSERT_TRUE(
      std::regex_match(info.url, m, std::regex(R"(http://192\.168\.77\.1:\d+/upload\?lang=en&k=([0-9a-f]{32}))")))
      << info.url;
  const std::string key = m[1];

  const std::string body =
      "--b\r\nContent-Disposition: form-data; name=\"files\"; filename=\"a.txt\"\r\n\r\nhi\r\n--b--\r\n";
  const test::Headers form = {{"Content-Type", "multipart/form-data; boundary=b"}};
  struct Case {
    const char* name;
    std::string target;
    test::Headers extra;
    int status;
  };
  // Either the X-Parlix-Key header or the k query parameter is accepted; 32 zeros and a
  // 31-character prefix of the key are refused like no key at all.
  const Case cases[] = {
      {"no key", "/api/upload", {}, 403},
      {"wrong key", "/api/upload", {{"X-Parlix-Key", std::string(32, '0')}}, 403},
      {"key cut short", "/api/upload?k=" + key.substr(0, 31), {}, 403},
      {"key in the header", "/api/upload", {{"X-Parlix-Key", key}}, 200},
      {"key in the query", "/api/upload?k=" + key, {}, 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::Headers headers = form;
    headers.insert(headers.end(), c.extra.begin(), c.extra.end());
    HttpClient client(info.port);
    auto r = client.request("POST", c.target, body, headers);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status);
    // A refusal is JSON with success false and reason key_required.
    if (c.status == 403) {
      EXPECT_NE(r->body.find(R"("reason":"key_required")"), std::string::npos) << r->body;
      EXPECT_NE(r->body.find(R"("success":false)"), std::string::npos) << r->body;
    }
  }
  // The page: an explanation without the key, the picker with it.
  auto page = HttpClient(info.port).request("GET", "/upload?lang=en");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 403);
  EXPECT_NE(page->body.find("scanned its QR code"), std::string::npos);
  EXPECT_EQ(page->body.find("fileInput"), std::string::npos);
  page = HttpClient(info.port).request("GET", "/upload?lang=en&k=" + key);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_NE(page->body.find("fileInput"), std::string::npos);

  // Off: uploads need no key, the address carries none; on again: a key.
  ASSERT_TRUE(app.setRequireKey(false).ok());
  EXPECT_EQ(app.getServerInfo().url.find("&k="), std::string::npos);
  auto open = HttpClient(info.port).request("POST", "/api/upload", body, form);
  ASSERT_TRUE(open);
  EXPECT_EQ(open->status, 200);
  ASSERT_TRUE(app.setRequireKey(true).ok());
  // Turning it on again brings back the same key, not a new one.
  EXPECT_NE(app.getServerInfo().url.find("&k=" + key), std::string::npos);
  app.shutdown();

  // No log line may contain the key.
  for (const std::string& line : log.lines()) EXPECT_EQ(line.find(key), std::string::npos) << line;
}

TEST(ReachTest, NoKeyMeansNoServer) {
  test::TempDir dir;
  Config config = baseConfig(dir);
  config.requireKey = true;
  test::LogCapture log;
  App app(config, AppServices{.interfaces = test::wlan(),
                              .newKey = [] { return Result<std::string>(Error("getrandom: No entropy")); }});
  app.startup(std::make_shared<RecordingContext>());
  EXPECT_FALSE(app.getServerInfo().running);
  EXPECT_EQ(log.lines(), std::vector<std::string>{
                             "Failed to start HTTP server: failed to create access key: getrandom: No entropy"});
  EXPECT_FALSE(app.setRequireKey(true).ok());
}

}  // namespace
}  // namespace parlix

namespace parlix {
namespace {

// Records what the window was asked to open.
class OpeningContext final : public test::RecordingContext {
 public:
  // Records the path and reports success, so the test sees which paths reach the window.
  Status openPath(std::string_view path) override {
    opened.emplace_back(path);
    return {};
  }
  Status showInFolder(std::string_view path) override {
    shown.emplace_back(path);
    return {};
  }
  std::vector<std::string> opened;
  std::vector<std::string> shown;
};

// Only paths of recorded uploads may be opened or shown, and the save folder opens through
// openPath; an empty path and a file never received are refused before they reach the window.
TEST(OpenFilesTest, OnlyReceivedFilesAndTheSaveFolderOpen) {
  test::TempDir dir;
  App app(baseConfig(dir), AppServices{.interfaces = test::noLan()});
  EXPECT_FALSE(app.openSaveDir().ok());  // no window yet
  auto ctx = std::make_shared<OpeningContext>();
  app.startup(ctx);
  app.addUploadRecord(UploadRecord{
      .fileName = "a.jpg", .size = 3, .timestamp = "2026-01-01 10:00:00", .savePath = dir.file("save/a.jpg")});

  ASSERT_TRUE(app.openFile(dir.file("save/a.jpg")).ok());
  ASSERT_TRUE(app.showInFolder(dir.file("save/a.jpg")).ok());
  ASSERT_TRUE(app.openSaveDir().ok());
  const Status other = app.openFile("/etc/passwd");
  ASSERT_FALSE(other.ok());
  EXPECT_EQ(other->message(), "cannot open /etc/passwd: not a received file");
  EXPECT_FALSE(app.showInFolder("").ok());
  // The save folder is the second path opened, after the received file.
  EXPECT_EQ(ctx->opened, (std::vector<std::string>{dir.file("save/a.jpg"), dir.file("save")}));
  EXPECT_EQ(ctx->shown, (std::vector<std::string>{dir.file("save/a.jpg")}));
}

}  // namespace
}  // namespace parlix
