#pragma once
// The command line of the terminal mode: settings that hold for one run,
// on top of the settings file, which keeps its own values.

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/config.h"
#include "platform/error.h"

namespace parlix {

// --limit NAME=VALUE: the server's limits for this run, for a small machine
// or a test that must not wait for the product's deadlines. Unset ones keep
// the product's values.
struct ServerTuning {
  std::optional<size_t> connections;                    // connections=N: served at once
  std::optional<std::chrono::milliseconds> sendStall;   // send-stall-ms=N: an answer not taken
  std::optional<std::chrono::milliseconds> slowWindow;  // slow-window-ms=N: pace measured over
  std::optional<uint64_t> minRate;                      // min-rate=N: bytes a second
  std::optional<size_t> uploadsPerClient;               // uploads-per-client=N: unfinished resumable ones
};

struct TerminalOptions {
  std::optional<std::string> dir;      // --dir DIR: save folder
  std::optional<std::string> lang;     // --lang ja|en
  std::optional<int64_t> port;         // --port N (0 for any free port)
  std::optional<std::string> address;  // --address IP: the address to advertise
  bool key = false;                    // --key: uploads need the run's key
  bool wait = false;                   // --wait: wait for a network instead of exiting
  ServerTuning limits;                 // --limit NAME=VALUE, repeatable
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
