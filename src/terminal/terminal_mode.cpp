#include "terminal/terminal_mode.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <memory>
#include <mutex>
#include <qrcodegen.hpp>
#include <string>
#include <utility>
#include <vector>

#include "core/app.h"
#include "core/shell.h"
#include "platform/json.h"
#include "platform/log.h"
#include "terminal/terminal_console.h"
#include "terminal/terminal_lines.h"

namespace parlix {
namespace {

constexpr int kQuietZone = 4;

// Standard output of the terminal mode. On a terminal the last line holds
// the upload address for good: everything else scrolls above it, so the
// address stays in view however many files arrive.
class Screen {
 public:
  Screen() : tty_(console::outputIsTerminal()) {}

  // The address, its code and the save folder; pins the address line.
  void showAddress(const ServerInfo& info) {
    std::lock_guard lock(mu_);
    eraseLive();
    unpin();
    if (info.url.empty()) {
      print("Waiting for a network… Parlix starts serving when this computer joins one.\n");
      return;
    }
    print(fmt::format("Parlix is ready. Open this address on your phone, or scan the code:\n\n  {}\n\n{}\n", info.url,
                      renderQRCode(info.url, tty_)));
    print(fmt::format("  {}\nFiles are saved in: {}\n", info.url, info.saveDir));
    if (!info.portNotice.empty()) print(info.portNotice + "\n");
    if (!info.saveDirProblem.empty()) print("Warning: files cannot be saved: " + info.saveDirProblem + "\n");
    print("Press Enter to show the code again, Ctrl+C to stop.\n");
    footer_ = "Upload address: " + info.url;
    pin();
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
  // share the terminal.
  void logLine(std::string_view message) {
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

  ~Screen() {
    std::lock_guard lock(mu_);
    eraseLive();
    unpin();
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

  // Keeps the rows above the last one scrolling, and writes the footer into
  // the last one.
  void pin() {
    const std::optional<console::Size> size = tty_ ? console::outputSize() : std::nullopt;
    if (!size || size->rows < 3) return;
    rows_ = size->rows;
    std::string footer = footer_.substr(0, size->columns > 0 ? static_cast<size_t>(size->columns) : footer_.size());
    // A line feed then one row up leaves the cursor inside the region even
    // when it stood on the last row; setting the region homes the cursor, so
    // it is saved and restored around it.
    print(
        fmt::format("\n\x1b[A\x1b"
                    "7\x1b[1;{}r\x1b"
                    "8\x1b"
                    "7\x1b[{};1H\x1b[2K\x1b[1m{}\x1b[0m\x1b"
                    "8",
                    rows_ - 1, rows_, footer));
  }

  void unpin() {
    if (rows_ == 0) return;
    print(
        fmt::format("\x1b"
                    "7\x1b[r\x1b"
                    "8"));
    rows_ = 0;
  }

  const bool tty_;
  std::mutex mu_;
  std::string footer_;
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

std::string renderQRCode(std::string_view text, bool colors) {
  auto qr = qrcodegen::QrCode::encodeText(std::string(text).c_str(), qrcodegen::QrCode::Ecc::MEDIUM);
  int size = qr.getSize();
  // getModule answers false (light) outside the symbol, which gives the
  // quiet zone; rows past the zone's end are left blank.
  auto light = [&](int x, int y) { return y < size + kQuietZone && !qr.getModule(x, y); };
  std::string out;
  for (int y = -kQuietZone; y < size + kQuietZone; y += 2) {
    if (colors) out += "\x1b[97;40m";
    for (int x = -kQuietZone; x < size + kQuietZone; ++x) {
      bool top = light(x, y);
      bool bottom = light(x, y + 1);
      out += top && bottom ? "\u2588" : top ? "\u2580" : bottom ? "\u2584" : " ";
    }
    if (colors) out += "\x1b[0m";
    out += '\n';
  }
  return out;
}

int runTerminalMode(const TerminalOptions& options) {
  if (Status s = console::begin(); !s.ok()) {
    logf("Failed to wait for signals: {}", s->message());
    return 1;
  }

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
  Screen screen;
  // While live lines stand at the bottom, log lines pass through the screen.
  if (screen.onTerminal()) setLogSink([&screen](std::string_view message) { screen.logLine(message); });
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
