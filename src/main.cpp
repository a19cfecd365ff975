// Entry point of Parlix.
#include <cstdio>
#include <cstring>

#include "core/app.h"
#include "desktop/desktop_shell.h"

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--version") == 0) {
    std::puts("Parlix " PARLIX_VERSION);
    return 0;
  }
  auto app = parlix::App::NewApp();
  if (parlix::Status err = parlix::desktop::runDesktopShell(*app))
    std::fprintf(stderr, "Error: %s\n", err->message().c_str());
  return 0;
}
