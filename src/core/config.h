#pragma once
// The settings record, its file, and the lock that every reader and writer of
// the live record goes through.

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace parlix {

struct Config {
  std::string saveDir;
  std::string lang;
  bool compressImages = false;
  int64_t imageQuality = 0;
  bool keepOriginal = false;
  bool convertHeic = false;
  // The port to serve on; 0 for any free port (the last one, when free).
  int64_t port = 0;
  // The port the last run got when port is 0, asked for first next time.
  int64_t lastPort = 0;
  // The interface whose address the phone is sent to (also an address, for
  // a run started with one); "" for the best one.
  std::string networkInterface{};
  // Uploads need the random key of the run, carried in the QR code.
  bool requireKey = false;

  bool operator==(const Config&) const = default;
};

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

// The language of a first run, before any settings file exists: "ja" when
// the system's language is Japanese, else "en".
std::string firstRunLang(std::string_view locale);

// Loads the settings file, falling back to defaults; never fails. Without a
// file, the language follows the system's (firstRunLang). Logs
// "No config file found, using defaults: ..." when the file cannot be read
// and "Failed to parse config: ..." when its content does not decode.
Config loadConfigFile();
Config loadConfigFor(const ConfigEnvironment& env);
// Writes the record to the settings file (folder 0755, file 0644). The file
// is replaced atomically: a failed or interrupted save leaves the previous
// file as it was. Logs nothing.
Status saveConfigFile(const Config& config);
Status saveConfigFor(const ConfigEnvironment& env, const Config& config);

// The settings file's text for a record (indented JSON, no final line end).
std::string encodeConfig(const Config& config);
// Decodes a settings file's content into config:
// - a member matches the field with the same key, else a field whose key
//   differs only in letter case; other members are ignored; null changes
//   nothing; of two equal keys the later wins;
// - content that is not well-formed JSON leaves config unchanged and fails;
// - a member of the wrong kind (a string, fraction or number beyond 64 bits
//   for the quality, a non-string for a text, a non-boolean for a switch)
//   leaves its field unchanged, the rest still decodes, and decoding fails;
// - a top-level value other than an object or null fails, changing nothing.
// Bytes that are not valid UTF-8 inside strings are read as U+FFFD, one per
// byte, and a lone UTF-16 surrogate escape as U+FFFD too.
Status decodeConfig(std::string_view content, Config& config);

// The one live record of a run. Readers copy what they need under its lock;
// a change and the save that follows hold the lock throughout, so two saves
// never overlap and the file ends up with the latest state.
class SharedConfig {
 public:
  explicit SharedConfig(Config initial) : config_(std::move(initial)) {}

  Config snapshot() const {
    std::lock_guard lock(mu_);
    return config_;
  }
  template <class F>
  auto read(F&& f) const {
    std::lock_guard lock(mu_);
    return f(static_cast<const Config&>(config_));
  }
  // Applies change, then saves with save, both under the lock; returns the
  // save's status. The change stays in force when the save fails.
  Status update(const std::function<void(Config&)>& change,
                const std::function<Status(const Config&)>& save = saveConfigFile) {
    std::lock_guard lock(mu_);
    change(config_);
    return save(config_);
  }

 private:
  mutable std::mutex mu_;
  Config config_;
};

}  // namespace parlix
