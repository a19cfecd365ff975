#pragma once
// For tests of the real window (PARLIX_DEBUG_BRIDGE=1): the text the page
// shows is logged whenever it changed ("window: shows: …", lines joined with
// " | "), read a few times a second, so that a test can tell what a user
// sees without reading pixels. The centres of the buttons a test clicks
// (Discard) are logged the same way ("window: buttons: Discard@x,y;…").

#include <webkit2/webkit2.h>

namespace parlix::desktop {

// Main thread; stops by itself when the view is destroyed.
void logPageText(WebKitWebView* view);

}  // namespace parlix::desktop
