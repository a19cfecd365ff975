// Where the settings live, and loading and saving the settings file.

#include "core/config.h"

#include <cerrno>
#include <filesystem>
#include <initializer_list>
#include <variant>

#include "core/config_fields.h"
#include "platform/fs.h"
#include "platform/json.h"
#include "platform/log.h"
#include "platform/winpath.h"

namespace parlix {
namespace {

constexpr std::string_view kAppFolder = "Parlix";
constexpr std::string_view kFileName = "config.json";

// Joins the non-empty parts with "/" and resolves "." and ".." and repeated
// separators lexically; no separator is left at the end.
std::string joinPosix(std::initializer_list<std::string_view> parts) {
  std::filesystem::path p;
  for (std::string_view part : parts) {
    if (!part.empty()) p /= std::filesystem::path(part);
  }
  std::string out = p.lexically_normal().string();
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

}  // namespace

std::string configDirFor(const ConfigEnvironment& env) {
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
  if (env.configHome.empty() && !env.roamingAppData.empty()) return windowsConfigDirFor(env.roamingAppData, "");
  return windowsConfigDirFor(env.configHome, env.home);
}

std::string windowsDefaultSaveDirFor(const ConfigEnvironment& env) {
  if (!env.downloads.empty()) return winpath::join({env.downloads, kAppFolder});
  return windowsDefaultSaveDirFor(env.home);
}

std::string getConfigDir() { return hostConfigDirFor(ConfigEnvironment::fromProcess()); }
std::string getConfigPath() { return hostConfigPathFor(ConfigEnvironment::fromProcess()); }
std::string defaultSaveDir() { return hostDefaultSaveDirFor(ConfigEnvironment::fromProcess()); }

Config loadConfigFor(const ConfigEnvironment& env) {
  Result<std::string> content = readFile(hostConfigPathFor(env));
  if (!content) {
    logf("No config file found, using defaults: {}", content.error().message());
    Config config = defaultConfig(env);
    config.lang = firstRunLang(env.locale);
    return config;
  }
  Config config;
  const Status err = decodeConfig(*content, config);
  if (!err.ok()) logf("Failed to parse config: {}", err->message());
  applyFallbacks(config, env, !err.ok());
  return config;
}

std::string firstRunLang(std::string_view locale) { return locale.starts_with("ja") ? "ja" : "en"; }

Config loadConfigFile() { return loadConfigFor(ConfigEnvironment::fromProcess()); }

Status saveConfigFor(const ConfigEnvironment& env, const Config& config) {
  const std::string dir = hostConfigDirFor(env);
  if (Status err = makeDirs(dir); !err.ok()) return err.error().wrap("failed to create config folder");
  if (Status err = replaceFile(hostConfigPathFor(env), encodeConfig(config)); !err.ok()) {
    return err.error().wrap("failed to write config file");
  }
  return {};
}

Status saveConfigFile(const Config& config) { return saveConfigFor(ConfigEnvironment::fromProcess(), config); }

std::string encodeConfig(const Config& config) {
  json::Members members;
  for (const ConfigField& field : configFields()) {
    std::visit([&](auto member) { members.emplace_back(std::string(field.key), config.*member); }, field.member);
  }
  return json::encode(members, json::Layout::Indented);
}

}  // namespace parlix
