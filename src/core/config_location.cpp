// Where the settings live: the locations of each system, and those of the
// process's environment (the system's own half is config_location_posix.cpp
// or config_location_win.cpp).

#include "core/config_location.h"

#include <filesystem>
#include <initializer_list>

#include "platform/winpath.h"

namespace parlix {
namespace {

// Both the Linux and the Windows joins end in this folder.
constexpr std::string_view kAppFolder = "Parlix";
constexpr std::string_view kFileName = "config.json";

// Joins the non-empty parts with "/" and resolves "." and ".." and repeated
// separators lexically; no separator is left at the end.
std::string joinPosix(std::initializer_list<std::string_view> parts) {
  std::filesystem::path p;
  for (std::string_view part : parts) {
    // Empty parts are skipped, so an empty HOME gives the relative ".config/Parlix". Under
    // operator/=, an absolute later part would replace everything before it.
    if (!part.empty()) p /= std::filesystem::path(part);
  }
  // Example: HOME "/home/u/./" gives "/home/u/.config/Parlix". The trim loop keeps a lone "/".
  std::string out = p.lexically_normal().string();
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

}  // namespace

std::string configDirFor(const ConfigEnvironment& env) {
  // Only an absolute XDG_CONFIG_HOME counts. "cfg" falls back to HOME, while "/tmp/cfg" gives
  // "/tmp/cfg/Parlix".
  if (!env.configHome.empty() && env.configHome.front() == '/') return joinPosix({env.configHome, kAppFolder});
  return joinPosix({env.home, ".config", kAppFolder});
}

std::string configPathFor(const ConfigEnvironment& env) { return joinPosix({configDirFor(env), kFileName}); }

std::string defaultSaveDirFor(const ConfigEnvironment& env) { return joinPosix({env.home, "Downloads", kAppFolder}); }

std::string windowsConfigDirFor(std::string_view appData, std::string_view userProfile) {
  if (!appData.empty()) return winpath::join({appData, kAppFolder});
  return winpath::join({userProfile, "AppData", "Roaming", kAppFolder});
}

std::string windowsConfigPathFor(std::string_view appData, std::string_view userProfile) {
  return winpath::join({windowsConfigDirFor(appData, userProfile), kFileName});
}

std::string windowsDefaultSaveDirFor(std::string_view userProfile) {
  return winpath::join({userProfile, "Downloads", kAppFolder});
}

std::string windowsConfigDirFor(const ConfigEnvironment& env) {
  // When APPDATA is empty, the Roaming known folder is used as the app-data base. Without either
  // one, the path falls back to USERPROFILE\AppData\Roaming.
  if (env.configHome.empty() && !env.roamingAppData.empty()) return windowsConfigDirFor(env.roamingAppData, "");
  return windowsConfigDirFor(env.configHome, env.home);
}

std::string windowsDefaultSaveDirFor(const ConfigEnvironment& env) {
  // The Downloads known folder wins over USERPROFILE\Downloads.
  if (!env.downloads.empty()) return winpath::join({env.downloads, kAppFolder});
  return windowsDefaultSaveDirFor(env.home);
}

// Each call reads the environment again, so a variable changed during the run takes effect on the
// next call.
std::string getConfigDir() { return hostConfigDirFor(ConfigEnvironment::fromProcess()); }
std::string getConfigPath() { return hostConfigPathFor(ConfigEnvironment::fromProcess()); }
std::string defaultSaveDir() { return hostDefaultSaveDirFor(ConfigEnvironment::fromProcess()); }

}  // namespace parlix
