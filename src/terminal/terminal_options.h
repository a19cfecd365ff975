#pragma once
// The command line of the terminal mode: settings that hold for one run,
// on top of the settings file, which keeps its own values.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/config.h"
#include "platform/error.h"

namespace parlix {

struct TerminalOptions {
  std::optional<std::string> dir;      // --dir DIR: save folder
  std::optional<std::string> lang;     // --lang ja|en
  std::optional<int64_t> port;         // --port N (0 for any free port)
  std::optional<std::string> address;  // --address IP: the address to advertise
  bool key = false;                    // --key: uploads need the run's key
  bool wait = false;                   // --wait: wait for a network instead of exiting
};

// Parses the options after --no-window. Fails with a text for the user,
// such as "--port needs a number from 0 to 65535".
Result<TerminalOptions> parseTerminalOptions(std::span<const std::string_view> args);

// The settings of the run: config with the options put in.
Config withOptions(Config config, const TerminalOptions& options);

// What the settings file receives when the run saves live: the run's
// settings, but for those the options set, which keep fromFile's values.
Config withoutOptions(Config live, const Config& fromFile, const TerminalOptions& options);

}  // namespace parlix
