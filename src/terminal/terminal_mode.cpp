#include "terminal/terminal_mode.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <qrcodegen.hpp>

#include "core/app.h"
#include "core/shell.h"
#include "platform/json.h"
#include "platform/log.h"
#include "terminal/terminal_lines.h"

namespace parlix {
namespace {

constexpr int kQuietZone = 4;

// Standard output of the terminal mode. On a terminal the last line holds
// the upload address for good: everything else scrolls above it, so the
// address stays in view however many files arrive.
class Screen {
 public:
  Screen() : tty_(::isatty(STDOUT_FILENO) == 1) {}

  // The address, its code and the save folder; pins the address line.
  void showAddress(const ServerInfo& info) {
    std::lock_guard lock(mu_);
    unpin();
    if (info.url.empty()) {
      print("Waiting for a network… Parlix starts serving when this computer joins one.\n");
      return;
    }
    print(fmt::format("Parlix is ready. Open this address on your phone, or scan the code:\n\n  {}\n\n{}\n", info.url,
                      renderQRCode(info.url, tty_)));
    print(fmt::format("  {}\nFiles are saved in: {}\nPress Enter to show the code again, Ctrl+C to stop.\n", info.url,
                      info.saveDir));
    footer_ = "Upload address: " + info.url;
    pin();
  }

  void line(const std::string& text) {
    std::lock_guard lock(mu_);
    print(text + "\n");
  }

  ~Screen() {
    std::lock_guard lock(mu_);
    unpin();
  }
  Screen(const Screen&) = delete;
  Screen& operator=(const Screen&) = delete;

 private:
  static void print(const std::string& text) {
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
  }

  // Keeps the rows above the last one scrolling, and writes the footer into
  // the last one.
  void pin() {
    winsize ws{};
    if (!tty_ || ::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) != 0 || ws.ws_row < 3) return;
    rows_ = ws.ws_row;
    std::string footer = footer_.substr(0, ws.ws_col > 0 ? ws.ws_col : footer_.size());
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
    if (std::string line = eventLine(event, payload); !line.empty()) screen_.line(line);
  }
  Result<std::string> pickFolder(std::string_view, std::string_view) override {
    return Error("no folder picker in terminal mode");
  }

 private:
  Screen& screen_;
  std::atomic<App*> app_ = nullptr;
};

int stopPipe[2] = {-1, -1};

void onStopSignal(int /*signal*/) {
  const char byte = 1;
  (void)::write(stopPipe[1], &byte, 1);
}

// Waits for a stop signal; a line on standard input shows the address again.
void waitForStop(int signals, Screen& screen, App& app) {
  bool inputOpen = true;
  for (;;) {
    pollfd fds[2] = {{signals, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    // The signals may arrive while the loop waits here.
    sigset_t none;
    sigemptyset(&none);
    const int n = ::ppoll(fds, inputOpen ? 2 : 1, nullptr, &none);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if ((fds[0].revents & POLLIN) != 0) {
      return;
    }
    if (inputOpen && (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      char buf[256];
      const ssize_t got = ::read(STDIN_FILENO, buf, sizeof buf);
      if (got <= 0) {
        inputOpen = false;  // closed or unreadable input: signals only
        continue;
      }
      if (std::string_view(buf, static_cast<size_t>(got)).find('\n') != std::string_view::npos) {
        screen.showAddress(app.getServerInfo());
      }
    }
  }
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
  // SIGINT and SIGTERM write to a pipe that the main loop watches. Our own
  // threads inherit a mask that blocks both, so they are never interrupted;
  // a library thread started before main (the web engine's) may still take
  // the signal, and then runs the same handler.
  if (::pipe2(stopPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    logf("Failed to wait for signals: {}", std::strerror(errno));
    return 1;
  }
  struct sigaction stop {};
  stop.sa_handler = onStopSignal;
  stop.sa_flags = SA_RESTART;
  sigemptyset(&stop.sa_mask);
  sigaction(SIGINT, &stop, nullptr);
  sigaction(SIGTERM, &stop, nullptr);
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  const int signals = stopPipe[0];

  // The options hold for this run; the settings file keeps its own values.
  const Config fromFile = loadConfigFile();
  AppServices services;
  services.saveConfig = [fromFile, options](const Config& live) {
    return saveConfigFile(withoutOptions(live, fromFile, options));
  };
  Screen screen;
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
      status = 1;
    } else {
      screen.showAddress(info);
      waitForStop(signals, screen, app);
    }
    app.shutdown();
    ctx->setApp(nullptr);
  }
  ::close(stopPipe[0]);
  ::close(stopPipe[1]);
  return status;
}

}  // namespace parlix
