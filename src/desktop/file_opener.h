#pragma once
// Opening received files from the window: with the desktop's default
// application, or selected in the file manager. GIO's calls used here are
// safe on any thread.

#include <string_view>

#include "platform/error.h"

namespace parlix::desktop {

// Opens path with its default application (through the desktop portal when
// running sandboxed, as GIO does).
Status openWithDefaultApp(std::string_view path);

// Asks the file manager to show path selected (the FileManager1 D-Bus
// interface); when no file manager answers, opens the folder holding it.
Status showInFileManager(std::string_view path);

}  // namespace parlix::desktop
