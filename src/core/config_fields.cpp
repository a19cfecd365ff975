/*
 * Keeps the settings table and the two passes over it. defaultConfig sets every row to its
 * default. applyFallbacks sets a row to its default only when that row's Fallback rule holds for
 * the decoded record. setDefault takes the default alternative that matches the member's type; a
 * string member takes either a fixed text or a function of the environment.
 */
#include "core/config_fields.h"

#include <type_traits>

namespace parlix {
namespace {

// The order of a row's member alternatives (string, bool, int64) is the Kind that decoding reads
// by index. For example, "imageQuality": 0 in the file loads as 80.
const ConfigField kFields[] = {
    {"saveDir", &Config::saveDir, &hostDefaultSaveDirFor, Fallback::WhenFileBad},
    {"lang", &Config::lang, std::string_view("ja"), Fallback::WhenEmpty},
    {"compressImages", &Config::compressImages, false},
    {"imageQuality", &Config::imageQuality, int64_t{80}, Fallback::WhenEmpty},
    {"keepOriginal", &Config::keepOriginal, false},
    {"convertHeic", &Config::convertHeic, false},
    {"port", &Config::port, int64_t{0}},
    {"lastPort", &Config::lastPort, int64_t{0}},
    {"interface", &Config::networkInterface, std::string_view("")},
    {"requireKey", &Config::requireKey, false},
};

// Sets the field to its default.
void setDefault(const ConfigField& field, Config& config, const ConfigEnvironment& env) {
  std::visit(
      [&](auto member) {
        using Value = std::remove_reference_t<decltype(config.*member)>;
        const auto& def = field.defaultValue;
        // A row's default must hold the alternative this branch reads; otherwise std::get throws
        // std::bad_variant_access.
        if constexpr (std::is_same_v<Value, std::string>) {
          if (const auto* fromEnv = std::get_if<EnvironmentDefault>(&def)) {
            config.*member = (*fromEnv)(env);
          } else {
            config.*member = std::string(std::get<std::string_view>(def));
          }
        } else {
          config.*member = std::get<Value>(def);
        }
      },
      field.member);
}

bool isEmpty(const ConfigField& field, const Config& config) {
  // A value counts as empty when it equals its value-initialized form: "", false or 0.
  return std::visit([&](auto member) { return config.*member == std::remove_cvref_t<decltype(config.*member)>{}; },
                    field.member);
}

}  // namespace

std::span<const ConfigField> configFields() { return kFields; }

Config defaultConfig(const ConfigEnvironment& env) {
  Config config;
  for (const ConfigField& field : kFields) setDefault(field, config, env);
  return config;
}

void applyFallbacks(Config& config, const ConfigEnvironment& env, bool fileBad) {
  for (const ConfigField& field : kFields) {
    // Example: for a file that decodes but holds "lang": "", the language becomes the table's
    // "ja", not firstRunLang's choice. For a bad file, saveDir is also reset.
    const bool replace = (field.fallback == Fallback::WhenFileBad && fileBad) ||
                         (field.fallback == Fallback::WhenEmpty && isEmpty(field, config));
    if (replace) setDefault(field, config, env);
  }
}

}  // namespace parlix
