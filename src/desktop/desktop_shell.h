#pragma once
// The desktop window: a GTK window holding a WebKitGTK web view that shows the
// embedded window interface and lets it call the application's operations.

#include "core/app.h"
#include "platform/error.h"

namespace parlix::desktop {

// Opens the window, starts the application (App::startup on a thread of its
// own) and runs until the window is closed; then stops it (App::shutdown on
// the calling thread) and returns. Returns an error, without opening
// anything, when no window can be shown (no display).
//
// With the environment variable PARLIX_DEBUG_BRIDGE set to 1, every call
// from the page and every delivered event is logged, and the web
// inspector is enabled.
Status runDesktopShell(App& app);

}  // namespace parlix::desktop
