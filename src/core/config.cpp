// Loading and saving the settings file.

#include "core/config.h"

#include <cerrno>
#include <variant>

#include "core/config_fields.h"
#include "platform/fs.h"
#include "platform/json.h"
#include "platform/log.h"

namespace parlix {

// With no readable file, every setting takes its table default, and then the language is picked
// from the locale. A readable file is decoded instead, and applyFallbacks repairs the result.
Config loadConfigFor(const ConfigEnvironment& env) {
  Result<std::string> content = readFile(hostConfigPathFor(env));
  if (!content) {
    logf("No config file found, using defaults: {}", content.error().message());
    Config config = defaultConfig(env);
    // This replaces the table's "ja" default. For example, the locale "en_US.UTF-8" gives "en".
    config.lang = firstRunLang(env.locale);
    return config;
  }
  // Decoding starts from an empty record, not from defaults. A member missing from the file stays
  // "", false or 0 unless its row has a WhenEmpty fallback.
  Config config;
  const Status err = decodeConfig(*content, config);
  if (!err.ok()) logf("Failed to parse config: {}", err->message());
  // Members decoded before or after a kind error are kept. A failed decode also resets the
  // WhenFileBad rows.
  applyFallbacks(config, env, !err.ok());
  return config;
}

// Both "ja_JP.UTF-8" and "ja-JP" give "ja". An empty locale gives "en".
std::string firstRunLang(std::string_view locale) { return locale.starts_with("ja") ? "ja" : "en"; }

Config loadConfigFile() { return loadConfigFor(ConfigEnvironment::fromProcess()); }

Status saveConfigFor(const ConfigEnvironment& env, const Config& config) {
  const std::string dir = hostConfigDirFor(env);
  // The folder is created first so that the file can be written into it.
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
    // Each row becomes one member, with the record's value, in table order.
    std::visit([&](auto member) { members.emplace_back(std::string(field.key), config.*member); }, field.member);
  }
  return json::encode(members, json::Layout::Indented);
}

}  // namespace parlix
