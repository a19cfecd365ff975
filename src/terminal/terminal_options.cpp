#include "terminal/terminal_options.h"

#include <charconv>
#include <climits>
#include <optional>

#include "platform/fs.h"

namespace parlix {
namespace {

constexpr int64_t kMaxPort = 65535;

}  // namespace

Result<TerminalOptions> parseTerminalOptions(std::span<const std::string_view> args) {
  TerminalOptions out;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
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
      if (!v || (*v != "ja" && *v != "en")) return Error("--lang needs ja or en");
      out.lang = std::string(*v);
    } else if (arg == "--port") {
      auto v = value();
      int64_t port = -1;
      if (v) {
        auto [end, ec] = std::from_chars(v->data(), v->data() + v->size(), port);
        if (ec != std::errc() || end != v->data() + v->size()) port = -1;
      }
      if (port < 0 || port > kMaxPort) return Error("--port needs a number from 0 to 65535");
      out.port = port;
    } else if (arg == "--address") {
      auto v = value();
      if (!v || v->empty()) return Error("--address needs an IP address such as 192.168.1.20");
      out.address = std::string(*v);
    } else {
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
  if (options.key) config.requireKey = true;
  return config;
}

Config withoutOptions(Config live, const Config& fromFile, const TerminalOptions& options) {
  if (options.dir) live.saveDir = fromFile.saveDir;
  if (options.lang) live.lang = fromFile.lang;
  if (options.port) live.port = fromFile.port;
  if (options.address) live.networkInterface = fromFile.networkInterface;
  if (options.key) live.requireKey = fromFile.requireKey;
  return live;
}

}  // namespace parlix
