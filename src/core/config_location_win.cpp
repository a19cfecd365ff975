#include "platform/win32_api.h"
// After windows.h, which they need.
#include <knownfolders.h>
#include <shlobj.h>

#include "core/config_location.h"
#include "platform/winpath.h"

namespace parlix {
namespace {

// An environment variable's value as UTF-8 (the user's folder may well have
// a name outside the ANSI code page); "" when unset.
std::string envValue(const wchar_t* name) {
  const DWORD need = ::GetEnvironmentVariableW(name, nullptr, 0);
  if (need == 0) return "";
  std::wstring value(need, L'\0');
  const DWORD got = ::GetEnvironmentVariableW(name, value.data(), need);
  if (got == 0 || got >= need) return "";
  value.resize(got);
  return win32::fromWide(value);
}

// A known folder's path, or "" when the system has none.
std::string knownFolder(const KNOWNFOLDERID& id) {
  wchar_t* path = nullptr;
  std::string out;
  if (SUCCEEDED(::SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &path)) && path != nullptr) {
    out = win32::fromWide(path);
  }
  ::CoTaskMemFree(path);
  return out;
}

std::string userLocale() {
  wchar_t name[LOCALE_NAME_MAX_LENGTH] = {};
  const int n = ::GetUserDefaultLocaleName(name, LOCALE_NAME_MAX_LENGTH);
  return n > 1 ? win32::fromWide({name, static_cast<size_t>(n - 1)}) : std::string();
}

}  // namespace

ConfigEnvironment ConfigEnvironment::fromProcess() {
  ConfigEnvironment env{envValue(L"USERPROFILE"), envValue(L"APPDATA"), userLocale()};
  if (env.configHome.empty()) env.roamingAppData = knownFolder(FOLDERID_RoamingAppData);
  env.downloads = knownFolder(FOLDERID_Downloads);
  return env;
}

std::string hostConfigDirFor(const ConfigEnvironment& env) { return windowsConfigDirFor(env); }
std::string hostConfigPathFor(const ConfigEnvironment& env) {
  return winpath::join({windowsConfigDirFor(env), "config.json"});
}
std::string hostDefaultSaveDirFor(const ConfigEnvironment& env) { return windowsDefaultSaveDirFor(env); }

}  // namespace parlix
