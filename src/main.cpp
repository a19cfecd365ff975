// Entry point of Parlix. Without arguments it opens the window; with
// --no-window it serves from the terminal.
#include <cstdio>
#include <memory>
#include <string_view>
#include <vector>

#include "core/app.h"
#include "platform/process_setup.h"
#include "terminal/terminal_mode.h"
#if PARLIX_HAVE_DESKTOP
#include "desktop/desktop_shell.h"
#endif

namespace {

// Printed to stdout by --help, and to stderr after any unknown option or bad --no-window option.
constexpr const char* kUsage =
    "Usage: parlix [--no-window [OPTIONS] | --help | --version]\n"
    "\n"
    "Receives files from a phone's browser over the local network.\n"
    "\n"
    "  (no option)     open the window with the upload address as a QR code\n"
    "  --no-window     print the upload address and its QR code here instead;\n"
    "                  press Enter to show them again, Ctrl+C (or SIGTERM) to stop\n"
    "  --help          show this text\n"
    "  --version       show the version\n"
    "\n"
    "Options of --no-window, for this run only (the settings file keeps its values):\n"
    "  --dir DIR       save received files in DIR\n"
    "  --lang ja|en    language of the phone's page\n"
    "  --port N        serve on port N (0: the port of the last run when free,\n"
    "                  else any free port)\n"
    "  --address IP    advertise this address of the computer\n"
    "  --key           accept files only from phones that scanned the code\n"
    "  --wait          without a network, wait for one instead of exiting\n"
    "  --limit NAME=N  one of the server's limits, for a small machine or a test:\n"
    "                  connections (served at once, 256), send-stall-ms (an answer\n"
    "                  the phone takes nothing of is given up, 60000), slow-window-ms\n"
    "                  and min-rate (at the connection limit, a request slower than\n"
    "                  min-rate bytes a second over the window gives way, 20000 and\n"
    "                  1024), uploads-per-client (unfinished resumable uploads of\n"
    "                  one address, 64)\n"
    "\n";

}  // namespace

// Exit status is 0 after the window or help or version, 1 in a build without the window, and 2 for
// bad arguments; --no-window exits with whatever runTerminalMode returns.
int main(int argc, char** argv) {
  // Runs before any argument is looked at, so every mode, help included, starts after it.
  parlix::prepareProcess();

  if (argc == 1) {
#if PARLIX_HAVE_DESKTOP
    // Destroyed before main returns; the window has stopped the server and
    // joined every thread that used it by then.
    std::unique_ptr<parlix::App> app = parlix::App::load();
    // A failure of the window is printed, and the exit status is still 0.
    if (parlix::Status st = parlix::desktop::runDesktopShell(*app); !st.ok())
      std::fprintf(stderr, "Error: %s\n", st->message().c_str());
    return 0;
#else
    std::fputs(
        "parlix: the window is not part of this build yet; run `parlix --no-window` to show the upload "
        "address and its QR code in this terminal (`parlix --help` lists its options)\n",
        stderr);
    return 1;
#endif
  }
  // Only the first argument picks the mode; the rest belong to --no-window.
  std::string_view arg = argv[1];
  // --help and --version must stand alone: with anything after them they reach the unknown-option
  // message.
  if (argc == 2 && (arg == "--help" || arg == "-h")) {
    std::fputs(kUsage, stdout);
    // The save folder shown is the settings file's, not one that a --dir would set for a single
    // run.
    std::printf("Received files go to:  %s\nSettings file:         %s\n", parlix::loadConfigFile().saveDir.c_str(),
                parlix::getConfigPath().c_str());
    return 0;
  }
  if (argc == 2 && arg == "--version") {
    std::puts("Parlix " PARLIX_VERSION);
    return 0;
  }
  if (arg == "--no-window") {
    // Everything after --no-window goes to its parser; e.g. `parlix --no-window --port 8080`
    // passes {"--port", "8080"}.
    std::vector<std::string_view> rest(argv + 2, argv + argc);
    parlix::Result<parlix::TerminalOptions> options = parlix::parseTerminalOptions(rest);
    if (!options) {
      // The parser's message is followed by the usage text.
      std::fprintf(stderr, "parlix: %s\n\n%s", options.error().message().c_str(), kUsage);
      return 2;
    }
    return parlix::runTerminalMode(*options);
  }
  // Reached for any other first argument, including --help or --version followed by more
  // arguments.
  std::fprintf(stderr, "parlix: unknown option %s\n\n%s", argv[1], kUsage);
  return 2;
}
