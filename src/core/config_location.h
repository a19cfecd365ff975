#pragma once
// Where the settings file and the default save folder live, on each system.

#include <string>
#include <string_view>

namespace parlix {

// Environment values that decide where the settings and the default save
// folder live. Read afresh on every load and save.
struct ConfigEnvironment {
  std::string home;        // HOME (Windows: USERPROFILE)
  std::string configHome;  // XDG_CONFIG_HOME (Windows: APPDATA)
  // The system's language for messages: LC_ALL, else LC_MESSAGES, else LANG
  // (Windows: the user's locale name, "ja-JP").
  std::string locale{};
  // Windows only: the Roaming AppData and Downloads known folders, or "".
  std::string roamingAppData{};
  std::string downloads{};
  // The values of this process now, for the system it runs on
  // (config_location_posix.cpp, config_location_win.cpp).
  static ConfigEnvironment fromProcess();
};

// Linux locations: $XDG_CONFIG_HOME/Parlix, else $HOME/.config/Parlix, else
// the relative .config/Parlix; default save folder $HOME/Downloads/Parlix,
// else the relative Downloads/Parlix. A relative XDG_CONFIG_HOME counts as
// unset, as the base-directory rules of freedesktop.org require.
std::string configDirFor(const ConfigEnvironment& env);
std::string configPathFor(const ConfigEnvironment& env);
std::string defaultSaveDirFor(const ConfigEnvironment& env);
// Windows locations, kept for a Windows build and tested everywhere:
// %APPDATA%\Parlix, else %USERPROFILE%\AppData\Roaming\Parlix; default save
// folder %USERPROFILE%\Downloads\Parlix. Empty parts are skipped, so an empty
// USERPROFILE gives relative paths.
std::string windowsConfigDirFor(std::string_view appData, std::string_view userProfile);
std::string windowsConfigPathFor(std::string_view appData, std::string_view userProfile);
std::string windowsDefaultSaveDirFor(std::string_view userProfile);
// The Windows locations with the known folders: %APPDATA%\Parlix while
// APPDATA is set, else the Roaming AppData known folder's Parlix, else as
// above; default save folder: the Downloads known folder's Parlix (the user
// may have moved Downloads), else %USERPROFILE%\Downloads\Parlix.
std::string windowsConfigDirFor(const ConfigEnvironment& env);
std::string windowsDefaultSaveDirFor(const ConfigEnvironment& env);

// The locations on the system the program runs on: the Linux ones above, or
// the Windows ones with the known folders.
std::string hostConfigDirFor(const ConfigEnvironment& env);
std::string hostConfigPathFor(const ConfigEnvironment& env);
std::string hostDefaultSaveDirFor(const ConfigEnvironment& env);

// The locations for the process's environment as it is now.
std::string getConfigDir();
std::string getConfigPath();
std::string defaultSaveDir();

}  // namespace parlix
