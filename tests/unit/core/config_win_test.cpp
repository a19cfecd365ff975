// The settings file in %APPDATA%\Parlix on Windows: found there, saved there
// whole, read back.
#include <gtest/gtest.h>

#include "core/config.h"
#include "platform/fs.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace parlix {
namespace {

std::string backslashed(std::string path) {
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}

TEST(ConfigWin, LivesInAppDataAndIsReplacedWhole) {
  test::TempDir dir;
  const std::string appData = backslashed(dir.path());
  test::ScopedEnv env({{"APPDATA", appData}, {"USERPROFILE", appData}});
  EXPECT_EQ(getConfigDir(), appData + "\\Parlix");
  EXPECT_EQ(getConfigPath(), appData + "\\Parlix\\config.json");

  Config first = loadConfigFile();  // no file yet: defaults
  first.saveDir = R"(C:\Users\花子\Downloads\Parlix)";
  first.lang = "ja";
  ASSERT_TRUE(saveConfigFile(first).ok());
  Config second = first;
  second.lang = "en";
  ASSERT_TRUE(saveConfigFile(second).ok());

  EXPECT_EQ(dir.list("Parlix"), std::vector<std::string>{"config.json"});  // no temporary file left
  Result<std::string> text = readFile(getConfigPath());
  ASSERT_TRUE(text) << text.error().message();
  EXPECT_EQ(*text, encodeConfig(second));
  EXPECT_EQ(loadConfigFile(), second);
}

}  // namespace
}  // namespace parlix
