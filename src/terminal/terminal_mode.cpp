#include "terminal/terminal_mode.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/app.h"
#include "core/shell.h"
#include "platform/json.h"
#include "platform/log.h"
#include "terminal/terminal_address.h"
#include "terminal/terminal_console.h"
#include "terminal/terminal_lines.h"

namespace parlix {
namespace {

// Standard output of the terminal mode. On a terminal the last line holds
// the upload address for good: everything else scrolls above it, so the
// address stays in view however many files arrive.
class Screen {
 public:
  Screen() : tty_(console::outputIsTerminal()), errorSharesOutput_(console::errorSharesOutput()) {}

  // The address, its code and the save folder; pins the address line.
  void showAddress(const ServerInfo& info) {
    std::lock_guard lock(mu_);
    eraseLive();
    unpin();
    if (info.url.empty()) {
      print("Waiting for a network… Parlix starts serving when this computer joins one.\n");
      return;
    }
    const std::optional<console::Size> size = tty_ ? console::outputSize() : std::nullopt;
    footer_ = addressRows(info.url, size ? size->columns : 0);
    // The block's last line feed leaves the cursor on a row of its own,
    // above the pinned rows.
    // Without a size (not a terminal), the full-size code.
    const int rows = size ? std::max(size->rows - static_cast<int>(footer_.size()) - 1, 1) : 0;
    print(addressBlock(info, tty_, rows));
    pin(size);
    drawLive();
  }

  void line(const std::string& text) {
    std::lock_guard lock(mu_);
    eraseLive();
    print(text + "\n");
    drawLive();
  }

  // A log line (standard error): the live lines give way to it and return
  // below it, so that the two streams never overwrite each other where they
  // share the terminal. There only warnings and failures are shown: the
  // short lines already tell what became of each file.
  void logLine(std::string_view message) {
    if (errorSharesOutput_ && !isWarningOrFailure(message)) return;
    std::lock_guard lock(mu_);
    eraseLive();
    const std::string line = logPrefix(std::time(nullptr)) + std::string(message) + "\n";
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
    drawLive();
  }

  [[nodiscard]] bool onTerminal() const { return tty_; }

  // An upload's progress: on a terminal, one line per file in flight at the
  // bottom, rewritten in place; elsewhere nothing (the saved and failed
  // lines say what became of each file).
  void progress(const json::Value& payload) {
    if (!tty_) return;
    const json::Value* id = payload.find("id");
    const json::Value* phase = payload.find("phase");
    if (id == nullptr || id->asString() == nullptr || phase == nullptr || phase->asString() == nullptr) return;
    std::lock_guard lock(mu_);
    const std::optional<console::Size> size = console::outputSize();
    const int columns = size && size->columns > 1 ? size->columns - 1 : 79;
    auto row = std::find_if(live_.begin(), live_.end(), [&](const auto& r) { return r.first == *id->asString(); });
    eraseLive();
    if (*phase->asString() == "done") {
      if (row != live_.end()) live_.erase(row);
    } else if (row != live_.end()) {
      row->second = progressLine(payload, columns);
    } else {
      live_.emplace_back(*id->asString(), progressLine(payload, columns));
    }
    drawLive();
  }

  // The pinned rows go with the program: an address left under the shell's
  // prompt would no longer be served.
  ~Screen() {
    std::lock_guard lock(mu_);
    eraseLive();
    unpin(true);
  }
  Screen(const Screen&) = delete;
  Screen& operator=(const Screen&) = delete;

 private:
  static void print(const std::string& text) {
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
  }

  // The live lines stand below everything printed, the cursor on the line
  // after them; erasing clears them from the bottom up.
  void drawLive() {
    if (!tty_) return;
    for (const auto& row : live_) print("\r\x1b[2K" + row.second + "\n");
    liveShown_ = live_.size();
  }
  void eraseLive() {
    std::string out;
    for (; liveShown_ > 0; --liveShown_) out += "\x1b[A\r\x1b[2K";
    if (!out.empty()) print(out);
  }

  // Keeps the rows above the footer scrolling, and writes the footer into
  // the last rows.
  void pin(const std::optional<console::Size>& size) {
    const int count = static_cast<int>(footer_.size());
    if (!size || size->rows < count + 2) return;
    rows_ = size->rows;
    // As many line feeds then as many rows up leave the cursor inside the
    // region even when it stood on the last rows; setting the region homes
    // the cursor, so it is saved and restored around it.
    std::string out = std::string(static_cast<size_t>(count), '\n') + fmt::format("\x1b[{}A", count);
    out += fmt::format(
        "\x1b"
        "7\x1b[1;{}r\x1b"
        "8\x1b"
        "7",
        rows_ - count);
    for (int i = 0; i < count; ++i) {
      out += fmt::format("\x1b[{};1H\x1b[2K\x1b[1m{}\x1b[0m", rows_ - count + 1 + i, footer_[static_cast<size_t>(i)]);
    }
    print(out +
          "\x1b"
          "8");
  }

  // Gives the whole screen back to scrolling; clear also blanks the footer.
  void unpin(bool clear = false) {
    if (rows_ == 0) return;
    std::string out =
        "\x1b"
        "7\x1b[r";
    if (clear) {
      const int count = static_cast<int>(footer_.size());
      for (int i = 0; i < count; ++i) out += fmt::format("\x1b[{};1H\x1b[2K", rows_ - count + 1 + i);
    }
    print(out +
          "\x1b"
          "8");
    rows_ = 0;
  }

  const bool tty_;
  const bool errorSharesOutput_;
  std::mutex mu_;
  std::vector<std::string> footer_;
  int rows_ = 0;
  // The files in flight (id, line), oldest first, and how many lines of
  // them are on the screen.
  std::vector<std::pair<std::string, std::string>> live_;
  size_t liveShown_ = 0;
};

// The host context of terminal mode: a line for each stored or failed file,
// the address again when it changes; there is no folder picker.
class TerminalContext final : public ShellContext {
 public:
  explicit TerminalContext(Screen& screen) : screen_(screen) {}
  void setApp(App* app) { app_ = app; }

  void emit(std::string_view event, const json::Value& payload) override {
    if (event == "server:changed") {
      if (App* app = app_.load(); app != nullptr) screen_.showAddress(app->getServerInfo());
      return;
    }
    if (event == "upload:progress") {
      screen_.progress(payload);
      return;
    }
    if (std::string line = eventLine(event, payload); !line.empty()) screen_.line(line);
  }
  Result<std::string> pickFolder(std::string_view, std::string_view) override {
    return Error("no folder picker in terminal mode");
  }

 private:
  Screen& screen_;
  std::atomic<App*> app_ = nullptr;
};

// Waits for a stop request; a line on standard input shows the address again.
void waitForStop(Screen& screen, App& app) {
  while (console::waitForStopOrLine() == console::Wake::Line) screen.showAddress(app.getServerInfo());
}

}  // namespace

int runTerminalMode(const TerminalOptions& options) {
  if (Status s = console::begin(); !s.ok()) {
    logf("Failed to wait for signals: {}", s->message());
    return 1;
  }

  Screen screen;
  // While live lines stand at the bottom, log lines pass through the screen,
  // from the reading of the settings on.
  if (screen.onTerminal()) setLogSink([&screen](std::string_view message) { screen.logLine(message); });
  // The options hold for this run; the settings file keeps its own values.
  const Config fromFile = loadConfigFile();
  AppServices services;
  const ServerTuning& t = options.limits;
  http::ServerLimits& limits = services.server.http.limits;
  if (t.connections) limits.maxConnections = *t.connections;
  if (t.sendStall) limits.sendStallTimeout = *t.sendStall;
  if (t.slowWindow) limits.slowWindow = *t.slowWindow;
  if (t.minRate) limits.minTransferRate = *t.minRate;
  if (t.uploadsPerClient) services.server.tus.maxPerClient = *t.uploadsPerClient;
  services.saveConfig = [fromFile, options](const Config& live) {
    return saveConfigFile(withoutOptions(live, fromFile, options));
  };
  auto ctx = std::make_shared<TerminalContext>(screen);
  int status = 0;
  {
    // Destroyed at the end of this block, once the server has stopped and
    // joined its threads.
    App app(withOptions(fromFile, options), std::move(services));
    ctx->setApp(&app);
    app.startup(ctx);
    const ServerInfo info = app.getServerInfo();
    if (!info.running && !(options.wait && info.waiting)) {
      if (info.waiting) {
        screen.line(
            "This computer is on no network. Connect it to the Wi-Fi your phone uses, or start Parlix with --wait "
            "to start serving as soon as a network appears.");
      }
      status = 1;
    } else {
      screen.showAddress(info);
      waitForStop(screen, app);
    }
    app.shutdown();
    ctx->setApp(nullptr);
  }
  if (screen.onTerminal()) setLogSink({});
  console::end();
  return status;
}

}  // namespace parlix
