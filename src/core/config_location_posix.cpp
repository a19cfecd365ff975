/*
 * Fills ConfigEnvironment from environment variables and maps the host locations onto the Linux
 * ones. An unset variable reads as "", the same as an empty one. The locale is the first non-empty
 * of LC_ALL, LC_MESSAGES and LANG; the Windows-only fields stay "".
 */
#include <cstdlib>

#include "core/config_location.h"

namespace parlix {
namespace {

std::string envValue(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? std::string(v) : std::string();
}

}  // namespace

ConfigEnvironment ConfigEnvironment::fromProcess() {
  std::string locale = envValue("LC_ALL");
  if (locale.empty()) locale = envValue("LC_MESSAGES");
  if (locale.empty()) locale = envValue("LANG");
  return ConfigEnvironment{envValue("HOME"), envValue("XDG_CONFIG_HOME"), locale};
}

std::string hostConfigDirFor(const ConfigEnvironment& env) { return configDirFor(env); }
std::string hostConfigPathFor(const ConfigEnvironment& env) { return configPathFor(env); }
std::string hostDefaultSaveDirFor(const ConfigEnvironment& env) { return defaultSaveDirFor(env); }

}  // namespace parlix
