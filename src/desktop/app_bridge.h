#pragma once
// The application's operations as the window's page sees them.

#include "core/app.h"
#include "desktop/bridge.h"

namespace parlix::desktop {

// Exposes the window operations of app under their own names. The two
// setters that a page may call in quick bursts (the language buttons, the
// quality slider) keep the values of the page's last call.
void exposeApp(Bridge& bridge, App& app);

}  // namespace parlix::desktop
