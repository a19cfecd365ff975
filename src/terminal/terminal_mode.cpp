#include "terminal/terminal_mode.h"

#include <pthread.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <memory>
#include <qrcodegen.hpp>

#include "core/app.h"
#include "core/shell.h"
#include "platform/json.h"
#include "platform/log.h"

namespace parlix {
namespace {

// The host context of terminal mode: events become log lines; there is no
// folder picker.
class TerminalContext final : public ShellContext {
 public:
  void emit(std::string_view event, const json::Value& payload) override {
    logf("{}: {}", event, json::encode(payload));
  }
  Result<std::string> pickFolder(std::string_view, std::string_view) override {
    return Error("no folder picker in terminal mode");
  }
};

constexpr int kQuietZone = 4;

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

int runTerminalMode() {
  // Every thread inherits this mask, so the two signals wait for sigwait
  // below instead of ending the process. A shell starting us in the
  // background leaves SIGINT ignored, which would discard it even while
  // blocked: take the default back first.
  std::signal(SIGINT, SIG_DFL);
  std::signal(SIGTERM, SIG_DFL);
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  // Destroyed on return, once the server has stopped and joined its threads.
  std::unique_ptr<App> app = App::load();
  app->startup(std::make_shared<TerminalContext>());
  const ServerInfo info = app->getServerInfo();
  if (!info.running) return 1;

  const std::string& url = info.url;
  std::string qr = renderQRCode(url, ::isatty(STDOUT_FILENO) == 1);
  std::printf(
      "Parlix is ready. Open this address on your phone, or scan the code:\n\n  %s\n\n%s\nPress Ctrl+C to stop.\n",
      url.c_str(), qr.c_str());
  std::fflush(stdout);

  int sig = 0;
  sigwait(&stopSignals, &sig);
  app->shutdown();
  return 0;
}

}  // namespace parlix
