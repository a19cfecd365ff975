// Where the settings and the default save folder live on Windows when the
// known folders answer, and which rule the host build follows. Pure
// functions: runs on every system.
#include "core/config_location.h"

#include <gtest/gtest.h>

namespace parlix {
namespace {

TEST(ConfigLocationKnownFolders, WindowsRules) {
  struct Case {
    ConfigEnvironment env;
    std::string configDir;
    std::string saveDir;
  };
  const std::vector<Case> cases = {
      // APPDATA wins over the known folder, as the system itself sets it.
      {{R"(C:\Users\花子)", R"(D:\Roaming)", "", R"(C:\Users\花子\AppData\Roaming)", R"(E:\Downloads)"},
       R"(D:\Roaming\Parlix)",
       R"(E:\Downloads\Parlix)"},
      // Without APPDATA, the Roaming known folder.
      {{R"(C:\Users\taro)", "", "", R"(C:\Users\taro\AppData\Roaming)", ""},
       R"(C:\Users\taro\AppData\Roaming\Parlix)",
       R"(C:\Users\taro\Downloads\Parlix)"},
      // Neither: the profile's folders.
      {{R"(C:\Users\taro)", "", "", "", ""},
       R"(C:\Users\taro\AppData\Roaming\Parlix)",
       R"(C:\Users\taro\Downloads\Parlix)"},
      // Nothing at all: relative paths, as the settings rules say.
      {{"", "", "", "", ""}, R"(AppData\Roaming\Parlix)", R"(Downloads\Parlix)"},
      // A Downloads folder the user moved, given with a trailing separator.
      {{R"(C:\Users\taro)", "", "", "", R"(D:\Mine\Downloads\)"},
       R"(C:\Users\taro\AppData\Roaming\Parlix)",
       R"(D:\Mine\Downloads\Parlix)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.configDir);
    EXPECT_EQ(windowsConfigDirFor(c.env), c.configDir);
    EXPECT_EQ(windowsDefaultSaveDirFor(c.env), c.saveDir);
  }
}

TEST(ConfigLocationKnownFolders, HostFollowsItsSystem) {
  const ConfigEnvironment env{"/home/u", "", "", R"(C:\Users\u\AppData\Roaming)", R"(C:\Users\u\Downloads)"};
#ifdef _WIN32
  EXPECT_EQ(hostConfigPathFor(env), windowsConfigDirFor(env) + R"(\config.json)");
  EXPECT_EQ(hostDefaultSaveDirFor(env), windowsDefaultSaveDirFor(env));
#else
  EXPECT_EQ(hostConfigPathFor(env), configPathFor(env));
  EXPECT_EQ(hostDefaultSaveDirFor(env), defaultSaveDirFor(env));
#endif
  EXPECT_EQ(hostConfigPathFor(env).substr(0, hostConfigDirFor(env).size()), hostConfigDirFor(env));
}

}  // namespace
}  // namespace parlix
