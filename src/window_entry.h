#pragma once
// The desktop window's entry, called by main when Parlix starts without
// arguments: the GTK/WebKitGTK shell, or a notice in builds without it.

#include "core/app.h"
#include "platform/error.h"
#if PARLIX_HAVE_DESKTOP
#include "desktop/desktop_shell.h"
#else
#include "platform/log.h"
#endif

namespace parlix {

// Opens the window for app and runs until it is closed: calls app.startup on
// a thread of its own once the window and its web view exist, and
// app.shutdown after the window's loop has ended. Returns an error when the
// window cannot be shown.
inline Status runWindow(App& app) {
#if PARLIX_HAVE_DESKTOP
  return desktop::runDesktopShell(app);
#else
  (void)app;
  logLine("No desktop window is available in this build; use --no-window");
  return {};
#endif
}

}  // namespace parlix
