/*
 * Parses the terminal mode's command line into TerminalOptions, and lays those options onto a
 * Config or lifts them off again. parseTerminalOptions walks the arguments once, and a flag that
 * takes a value consumes the next argument. The first bad or unknown argument ends parsing with a
 * message for the user. withOptions makes the run's settings from the file's. Before saving,
 * withoutOptions gives each field an option set back its value from the file, so a change made
 * during the run to such a field is not saved.
 */
#include "terminal/terminal_options.h"

#include <charconv>
#include <climits>
#include <optional>

#include "platform/fs.h"

namespace parlix {
namespace {

// Port 0 is allowed here and asks for any free port.
constexpr int64_t kMaxPort = 65535;

// A whole number of at least 1, or nothing.
std::optional<uint64_t> positiveNumber(std::string_view v) {
  uint64_t n = 0;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  // This rejects an empty value, a sign, trailing characters such as "16x", values beyond
  // uint64_t, and 0.
  if (ec != std::errc() || end != v.data() + v.size() || n == 0) return std::nullopt;
  return n;
}

Status parseLimit(std::string_view setting, ServerTuning& out) {
  const size_t eq = setting.find('=');
  const std::string_view name = setting.substr(0, eq);
  const std::optional<uint64_t> n =
      eq == std::string_view::npos ? std::nullopt : positiveNumber(setting.substr(eq + 1));
  if (!n) return Error("--limit needs NAME=N with a whole number N of at least 1, such as connections=16");
  if (name == "connections") {
    out.connections = static_cast<size_t>(*n);
  } else if (name == "send-stall-ms") {
    out.sendStall = std::chrono::milliseconds(*n);
  } else if (name == "slow-window-ms") {
    out.slowWindow = std::chrono::milliseconds(*n);
  } else if (name == "min-rate") {
    out.minRate = *n;
  } else if (name == "uploads-per-client") {
    out.uploadsPerClient = static_cast<size_t>(*n);
  } else {
    return Error("unknown limit " + std::string(name) +
                 " (connections, send-stall-ms, slow-window-ms, min-rate, uploads-per-client)");
  }
  return {};
}

}  // namespace

Result<TerminalOptions> parseTerminalOptions(std::span<const std::string_view> args) {
  TerminalOptions out;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    // Taking a value moves i past it, so the loop does not read the value as an option. At the end
    // of the list, i stays unchanged and nothing is returned.
    auto value = [&]() -> std::optional<std::string_view> {
      if (i + 1 >= args.size()) return std::nullopt;
      return args[++i];
    };
    if (arg == "--key") {
      out.key = true;
    } else if (arg == "--wait") {
      out.wait = true;
    } else if (arg == "--dir") {
      auto v = value();
      if (!v || v->empty()) return Error("--dir needs a folder");
      out.dir = absolutePath(std::string(*v));
    } else if (arg == "--lang") {
      auto v = value();
      // Only exactly "ja" or "en" is accepted; "EN" is refused.
      if (!v || (*v != "ja" && *v != "en")) return Error("--lang needs ja or en");
      out.lang = std::string(*v);
    } else if (arg == "--port") {
      auto v = value();
      // Starting at -1 sends a missing or unparsable value, such as "80a", into the range check
      // below.
      int64_t port = -1;
      if (v) {
        auto [end, ec] = std::from_chars(v->data(), v->data() + v->size(), port);
        if (ec != std::errc() || end != v->data() + v->size()) port = -1;
      }
      if (port < 0 || port > kMaxPort) return Error("--port needs a number from 0 to 65535");
      out.port = port;
    } else if (arg == "--limit") {
      auto v = value();
      // A missing value becomes "", which parseLimit refuses with its NAME=N message.
      if (Status s = parseLimit(v.value_or(""), out.limits); !s.ok()) return s.error();
    } else if (arg == "--address") {
      auto v = value();
      if (!v || v->empty()) return Error("--address needs an IP address such as 192.168.1.20");
      out.address = std::string(*v);
    } else {
      // Any argument that is not one of these options is refused, including bare words.
      return Error("unknown option " + std::string(arg));
    }
  }
  return out;
}

Config withOptions(Config config, const TerminalOptions& options) {
  if (options.dir) config.saveDir = *options.dir;
  if (options.lang) config.lang = *options.lang;
  if (options.port) config.port = *options.port;
  if (options.address) config.networkInterface = *options.address;
  // Without --key the file's setting stands; the option can only turn the requirement on.
  if (options.key) config.requireKey = true;
  return config;
}

Config withoutOptions(Config live, const Config& fromFile, const TerminalOptions& options) {
  // Only fields that an option set are restored, so other changes made during the run are still
  // saved.
  if (options.dir) live.saveDir = fromFile.saveDir;
  if (options.lang) live.lang = fromFile.lang;
  if (options.port) live.port = fromFile.port;
  if (options.address) live.networkInterface = fromFile.networkInterface;
  if (options.key) live.requireKey = fromFile.requireKey;
  return live;
}

}  // namespace parlix
