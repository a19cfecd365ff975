#pragma once
// The settings, declared once. Each row names a setting's key in the settings
// file, the field of Config that holds it, its default, and when the default
// replaces what the file holds. Loading, decoding and encoding the settings
// file walk this table, so a new setting is a field in Config and a row here.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "core/config_location.h"
#include "core/config_record.h"

namespace parlix {

// When a setting's default replaces the value read from the settings file.
// Without a readable file every setting takes its default.
enum class Fallback {
  Never,        // what the file holds stands (a missing member reads as empty or zero)
  WhenEmpty,    // also when the file holds an empty text or 0, or nothing
  WhenFileBad,  // also when the file does not decode as a whole
};

// A default that depends on where the program runs (the save folder's).
using EnvironmentDefault = std::string (*)(const ConfigEnvironment& env);

struct ConfigField {
  std::string_view key;
  std::variant<std::string Config::*, bool Config::*, int64_t Config::*> member;
  std::variant<std::string_view, bool, int64_t, EnvironmentDefault> defaultValue;
  Fallback fallback = Fallback::Never;
};

// The rows, in the order the settings file lists them.
std::span<const ConfigField> configFields();

// Every setting at its default.
Config defaultConfig(const ConfigEnvironment& env);

// Applies the table's fallbacks to a record read from a settings file;
// fileBad tells that the file did not decode as a whole.
void applyFallbacks(Config& config, const ConfigEnvironment& env, bool fileBad);

}  // namespace parlix
