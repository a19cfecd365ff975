#pragma once
// The settings file: loading and saving the record, its text, and the lock
// that every reader and writer of the live record goes through.

#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "core/config_location.h"
#include "core/config_record.h"
#include "platform/error.h"

namespace parlix {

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
