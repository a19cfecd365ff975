#pragma once
// The desktop window's entry, called by main when Parlix starts without
// arguments in builds that have the window (main says so in the others).

#include "core/app.h"
#include "desktop/desktop_shell.h"
#include "platform/error.h"

namespace parlix {

// Opens the window for app and runs until it is closed: calls app.startup on
// a thread of its own once the window and its web view exist, and
// app.shutdown after the window's loop has ended. Returns an error when the
// window cannot be shown.
inline Status runWindow(App& app) { return desktop::runDesktopShell(app); }

}  // namespace parlix
