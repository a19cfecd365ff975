#pragma once
// The desktop window's entry, called by main when Parlix starts without
// arguments.
//
// PLACEHOLDER: the real window (GTK with a WebKitGTK web view) replaces the
// inline body below with a declaration and defines runWindow in src/desktop.

#include "core/app.h"
#include "platform/error.h"
#include "platform/log.h"

namespace parlix {

// Opens the window for app and runs until it is closed: calls app.startup on
// a thread of its own once the window and its web view exist, and
// app.shutdown after the window's loop has ended. Returns an error when the
// window cannot be shown.
inline Status runWindow(App& app) {
  (void)app;
  logLine("No desktop window is available in this build; use --no-window");
  return {};
}

}  // namespace parlix
