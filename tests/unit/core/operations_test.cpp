// The window's operations on App, against a fake shell context and a
// recording settings saver.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

#include "core/app.h"
#include "support/fed_interfaces.h"
#include "support/log_capture.h"
#include "support/recording_context.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace parlix {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using test::LogCapture;
using test::ScopedEnv;
using test::TempDir;

using test::RecordingContext;

// Fixture: an App on a fresh save folder with language ja, compression off, quality 80 and
// keep-original off, whose settings saver records every Config it is given and fails on demand,
// started with a recording shell and no LAN address.
class OperationsTest : public ::testing::Test {
 protected:
  // Member order matters: tmp must exist before saveDir is taken from it, and interfaces before
  // app, whose services use it.
  OperationsTest()
      : saveDir(tmp.file("save")),
        app(Config{saveDir, "ja", false, 80, false},
            AppServices{.saveConfig = [this](const Config& c) -> Status {
                          std::lock_guard lock(savedMu);
                          saved.push_back(c);
                          if (failSave) {
                            return Error("open config.json: Permission denied");
                          }
                          return {};
                        },
                        .interfaces = interfaces}) {
    // The save folder is created here so that selectSaveDir finds an existing directory unless a
    // test removes it.
    tmp.makeDir("save");
    // No LAN address: the server stays stopped unless a test gives it one.
    app.startup(shell);
  }

  // Copies under the lock because the saver may run on another thread, as in
  // OpenPickerBlocksNoOtherCall.
  std::vector<Config> savedConfigs() {
    std::lock_guard lock(savedMu);
    return saved;
  }

  TempDir tmp;
  std::string saveDir;
  std::shared_ptr<test::FedInterfaces> interfaces = test::noLan();
  std::shared_ptr<RecordingContext> shell = std::make_shared<RecordingContext>();
  App app;
  std::mutex savedMu;
  std::vector<Config> saved;
  bool failSave = false;
};

// Only exact en or ja are kept; anything else, including EN and the empty string, is stored as ja,
// and every call saves once.
TEST_F(OperationsTest, SetLangTakesOnlyLowerCaseJaOrEnAndSaves) {
  struct Case {
    std::string given, stored;
  };
  for (const Case& c : std::vector<Case>{{"en", "en"}, {"ja", "ja"}, {"EN", "ja"}, {"fr", "ja"}, {"", "ja"}}) {
    // Before each call the language is reset to xx through config().update with a saver that
    // records nothing, so the result can only come from setLang.
    SCOPED_TRACE("SetLang(\"" + c.given + "\")");
    (void)app.config().update([](Config& cfg) { cfg.lang = "xx"; }, [](const Config&) { return Status{}; });
    saved.clear();
    EXPECT_TRUE(app.setLang(c.given).ok());
    EXPECT_EQ(app.getLang(), c.stored);
    EXPECT_EQ(app.getServerInfo().lang, c.stored);
    ASSERT_EQ(savedConfigs().size(), 1u);
    EXPECT_EQ(savedConfigs()[0].lang, c.stored);
  }
}

// Quality is clamped into 30 to 95, int64 extremes included; the two switches are stored as given
// and alternate each case so a stale value would show.
TEST_F(OperationsTest, SetCompressSettingsClampsQualityAndKeepsSwitches) {
  struct Case {
    int64_t given, stored;
  };
  const int64_t huge = std::numeric_limits<int64_t>::max();
  const int64_t tiny = std::numeric_limits<int64_t>::min();
  bool flip = false;
  // 10 becomes 30 and 100 becomes 95, while 30 and 95 pass unchanged.
  for (const Case& c : std::vector<Case>{{10, 30},
                                         {0, 30},
                                         {-5, 30},
                                         {tiny, 30},
                                         {29, 30},
                                         {30, 30},
                                         {82, 82},
                                         {95, 95},
                                         {96, 95},
                                         {100, 95},
                                         {huge, 95}}) {
    SCOPED_TRACE("quality " + std::to_string(c.given));
    flip = !flip;
    saved.clear();
    EXPECT_TRUE(app.setCompressSettings(flip, c.given, !flip).ok());
    CompressSettings s = app.getCompressSettings();
    EXPECT_EQ(s.imageQuality, c.stored);
    EXPECT_EQ(s.compressImages, flip);
    EXPECT_EQ(s.keepOriginal, !flip);
    ASSERT_EQ(savedConfigs().size(), 1u);
    // The saved Config is compared whole, so the setter must leave saveDir and lang untouched.
    EXPECT_EQ(savedConfigs()[0], (Config{saveDir, "ja", flip, c.stored, !flip}));
  }
}

// The getter reports the stored quality as is, even outside 30 to 95, and the JSON keeps field
// order rather than byte order.
TEST(OperationsReadTest, CompressSettingsAreReportedUnclampedInFieldOrder) {
  for (int64_t quality : {int64_t{7}, int64_t{200}, int64_t{-5}}) {
    App app(Config{"/srv/save", "en", true, quality, false});
    CompressSettings s = app.getCompressSettings();
    EXPECT_EQ(s.imageQuality, quality);
    EXPECT_EQ(json::encode(toJson(s)), R"({"compressImages":true,"imageQuality":)" + std::to_string(quality) +
                                           R"(,"keepOriginal":false,"convertHeic":false})");
  }
}

TEST(OperationsReadTest, ServerInfoOfAStoppedServer) {
  // fr is reported as stored, unlike setLang which turns it into ja, and the ampersand in the
  // folder is escaped in the JSON.
  App app(Config{"/srv/save & more", "fr", false, 80, false});
  ServerInfo info = app.getServerInfo();
  EXPECT_FALSE(info.running);
  EXPECT_EQ(info.url, "");
  // A stopped server reports port 0 and an empty address and URL.
  EXPECT_EQ(info.port, 0);
  EXPECT_EQ(info.lanIp, "");
  EXPECT_EQ(app.getSaveDir(), "/srv/save & more");
  // Keys in byte order, the port an integer, the language as stored.
  EXPECT_EQ(json::encode(toJson(info)),
            R"({"addresses":[],"interface":"","lanIP":"","lang":"fr","port":0,"requireKey":false,"running":false,)"
            R"("saveDir":"/srv/save \u0026 more","url":"","waiting":false})");
}

TEST(OperationsReadTest, ServerInfoJsonOfARunningServer) {
  // Addresses keep the order given, while the keys inside each address and in the outer object
  // come in byte order.
  ServerInfo info{true, "http://192.168.1.5:41234/upload?lang=en", 41234, "192.168.1.5", "C:\\Users\\a", "en"};
  info.interfaceName = "wlan0";
  info.requireKey = true;
  info.addresses = {LanAddress{"192.168.1.5", "wlan0", true, false, 13},
                    LanAddress{"172.17.0.1", "docker0", false, true, 1}};
  EXPECT_EQ(json::encode(toJson(info)),
            R"({"addresses":[{"interface":"wlan0","ip":"192.168.1.5","virtual":false,"wireless":true},)"
            R"({"interface":"docker0","ip":"172.17.0.1","virtual":true,"wireless":false}],)"
            R"("interface":"wlan0","lanIP":"192.168.1.5","lang":"en","port":41234,"requireKey":true,"running":true,)"
            R"("saveDir":"C:\\Users\\a","url":"http://192.168.1.5:41234/upload?lang=en","waiting":false})");
}

TEST_F(OperationsTest, PickerTitleFollowsTheLanguage) {
  // The picker answers with an empty string; only the title it was given is checked.
  shell->pickerAnswer = [] { return Result<std::string>(std::string()); };
  for (const auto& [lang, title] : {std::pair{"en", "Select Save Folder"}, std::pair{"ja", "保存先フォルダを選択"}}) {
    ASSERT_TRUE(app.setLang(lang).ok());
    ASSERT_TRUE(app.selectSaveDir().ok());
    EXPECT_EQ(shell->pickerTitle(), title) << lang;
  }
}

// The picker starts in the current save folder; the chosen path becomes the save folder and is
// saved exactly once.
TEST_F(OperationsTest, PickerChoiceIsStoredAndSaved) {
  const std::string chosen = tmp.file("elsewhere");
  shell->pickerAnswer = [&] { return Result<std::string>(chosen); };
  Result<std::string> r = app.selectSaveDir();
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(*r, chosen);
  EXPECT_EQ(shell->pickerTitle(), "保存先フォルダを選択");  // the window's language, ja
  EXPECT_EQ(shell->pickerStartDir(), saveDir);
  EXPECT_EQ(app.getSaveDir(), chosen);
  ASSERT_EQ(savedConfigs().size(), 1u);
  EXPECT_EQ(savedConfigs()[0].saveDir, chosen);
}

// The shell's default answer acts as a cancel: the picker still opens once, the current folder
// comes back and nothing is saved.
TEST_F(OperationsTest, PickerCancelKeepsTheFolderAndWritesNothing) {
  Result<std::string> r = app.selectSaveDir();
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(*r, saveDir);
  EXPECT_EQ(shell->pickerShown, 1);
  EXPECT_EQ(app.getSaveDir(), saveDir);
  EXPECT_TRUE(savedConfigs().empty());
}

TEST_F(OperationsTest, PickerFailureIsReturnedAndNothingChanges) {
  // The picker's error comes back word for word; folder and settings stay as they were.
  shell->pickerAnswer = [] { return Result<std::string>(Error("failed to open folder picker: the window is closed")); };
  Result<std::string> r = app.selectSaveDir();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "failed to open folder picker: the window is closed");
  EXPECT_EQ(app.getSaveDir(), saveDir);
  EXPECT_TRUE(savedConfigs().empty());
}

// A save folder that is missing or is a regular file fails before any picker opens, with the bad
// path in the message.
TEST_F(OperationsTest, MissingSaveFolderFailsWithoutPicker) {
  tmp.write("a-file", "x");
  const std::string file = tmp.file("a-file");
  for (const std::string& bad : {saveDir, file}) {
    SCOPED_TRACE(bad);
    // Removing the folder each round makes the first case a missing directory; the second points
    // at a file that exists but is not a folder.
    fs::remove_all(saveDir);
    (void)app.config().update([&](Config& c) { c.saveDir = bad; }, [](const Config&) { return Status{}; });
    Result<std::string> r = app.selectSaveDir();
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().message().find(bad), std::string::npos) << r.error().message();
    EXPECT_EQ(shell->pickerShown, 0);
    EXPECT_TRUE(savedConfigs().empty());
  }
}

// An empty save folder is not treated as missing: the picker opens with an empty start folder, and
// this cancel returns the empty string.
TEST_F(OperationsTest, EmptySaveFolderStillShowsThePicker) {
  (void)app.config().update([](Config& c) { c.saveDir.clear(); }, [](const Config&) { return Status{}; });
  Result<std::string> r = app.selectSaveDir();
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(*r, "");
  EXPECT_EQ(shell->pickerShown, 1);
  EXPECT_EQ(shell->pickerStartDir(), "");
}

// Before startup there is no shell to show a picker, so the call fails without saving or changing
// the folder.
TEST(OperationsNoContextTest, SelectSaveDirBeforeStartupFailsWithoutAShell) {
  TempDir tmp;
  int saves = 0;
  App app(Config{tmp.path(), "ja", false, 80, false}, AppServices{.saveConfig = [&](const Config&) {
            ++saves;
            return Status{};
          }});
  Result<std::string> r = app.selectSaveDir();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(saves, 0);
  EXPECT_EQ(app.getSaveDir(), tmp.path());
}

// The picker blocks inside selectSaveDir until close is set, and other calls must finish meanwhile
// within ten seconds.
TEST_F(OperationsTest, OpenPickerBlocksNoOtherCall) {
  std::promise<void> shown, close;
  std::shared_future<void> closed = close.get_future().share();
  const std::string chosen = tmp.file("picked");
  shell->pickerAnswer = [&] {
    shown.set_value();
    closed.wait();
    return Result<std::string>(chosen);
  };
  auto selecting = std::async(std::launch::async, [&] { return app.selectSaveDir(); });
  shown.get_future().wait();

  // While the picker is open, readers and setters go through.
  auto others = std::async(std::launch::async, [&] {
    app.getServerInfo();
    EXPECT_TRUE(app.setLang("en").ok());
    EXPECT_TRUE(app.setCompressSettings(true, 70, true).ok());
    return app.getSaveDir();
  });
  ASSERT_EQ(others.wait_for(10s), std::future_status::ready) << "a call waited for the open picker";
  // While the picker is still open, the save folder is the old one.
  EXPECT_EQ(others.get(), saveDir);

  close.set_value();
  Result<std::string> r = selecting.get();
  ASSERT_TRUE(r.ok());
  // The chosen folder is combined with the settings changed while the picker was open, which are
  // not overwritten.
  EXPECT_EQ(app.config().snapshot(), (Config{chosen, "en", true, 70, true}));
}

// A failed save is returned, but the new value already holds: en stays, and quality 100 is clamped
// to 95.
TEST_F(OperationsTest, FailedSaveIsReturnedBySettersButTheChangeStays) {
  failSave = true;
  Status s = app.setLang("en");
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s->message(), "open config.json: Permission denied");
  EXPECT_EQ(app.getLang(), "en");

  s = app.setCompressSettings(true, 100, true);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s->message(), "open config.json: Permission denied");
  EXPECT_EQ(app.getCompressSettings().imageQuality, 95);
}

// The server's address follows the stored language at once, also when the
// settings file could not be written.
TEST_F(OperationsTest, RunningServerInfoFollowsTheLanguage) {
  // Feeding a wlan address and calling startup again brings the server up on 192.168.77.1.
  interfaces->set(test::wlan()->list());
  LogCapture log;  // the server's own lines
  app.startup(shell);
  ASSERT_TRUE(app.getServerInfo().running);
  const int port = app.getServerInfo().port;
  const std::string base = "http://192.168.77.1:" + std::to_string(port) + "/upload?lang=";

  ServerInfo info = app.getServerInfo();
  EXPECT_TRUE(info.running);
  EXPECT_EQ(info.url, base + "ja");
  EXPECT_EQ(info.lanIp, "192.168.77.1");

  EXPECT_TRUE(app.setLang("en").ok());
  EXPECT_EQ(app.getServerInfo().url, base + "en");

  // fr is stored as ja, so even with the save failing the address switches back to lang=ja.
  failSave = true;
  EXPECT_FALSE(app.setLang("fr").ok());
  info = app.getServerInfo();
  EXPECT_EQ(info.url, base + "ja");
  EXPECT_EQ(info.lang, "ja");
  app.shutdown();
}

// selectSaveDir reports success with the choice and logs the save error as one line instead of
// returning it.
TEST_F(OperationsTest, FailedSaveAfterAChoiceIsLoggedAndTheChoiceStands) {
  failSave = true;
  const std::string chosen = tmp.file("elsewhere");
  shell->pickerAnswer = [&] { return Result<std::string>(chosen); };
  LogCapture log;
  Result<std::string> r = app.selectSaveDir();
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(*r, chosen);
  EXPECT_EQ(app.getSaveDir(), chosen);
  EXPECT_EQ(log.lines(), std::vector<std::string>{"Failed to save config: open config.json: Permission denied"});
}

// The real settings file, in a folder that cannot be created because its
// parent is a regular file (so even root cannot write it).
class UnwritableConfigTest : public ::testing::Test {
 protected:
  // blocker is a regular file, so a settings folder below it can never be created.
  UnwritableConfigTest() { tmp.write("blocker", "not a folder"); }

  TempDir tmp;
  // XDG_CONFIG_HOME points below that file, so the App's own settings saver, used when no
  // saveConfig is given, has to fail.
  ScopedEnv env{"XDG_CONFIG_HOME", tmp.file("blocker/config")};
};

TEST_F(UnwritableConfigTest, SettersReportTheSaveErrorAndSelectSaveDirLogsIt) {
  App app(Config{tmp.path(), "ja", false, 80, false}, AppServices{.interfaces = test::noLan()});
  auto shell = std::make_shared<RecordingContext>();
  const std::string chosen = tmp.file("chosen");
  shell->pickerAnswer = [&] { return Result<std::string>(chosen); };
  app.startup(shell);

  Status s = app.setLang("en");
  ASSERT_FALSE(s.ok()) << "saving under a regular file succeeded";
  EXPECT_FALSE(s->message().empty());
  EXPECT_EQ(app.getLang(), "en");

  LogCapture log;
  Result<std::string> r = app.selectSaveDir();
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(*r, chosen);
  ASSERT_EQ(log.lines().size(), 1u);
  // Only the prefix is fixed; the rest is the system's error text.
  EXPECT_EQ(log.lines()[0].rfind("Failed to save config: ", 0), 0u) << log.lines()[0];
  // Nothing was created under the blocking file.
  EXPECT_FALSE(tmp.exists("blocker/config"));
}

}  // namespace
}  // namespace parlix
