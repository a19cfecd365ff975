#pragma once
// What the application needs of whoever hosts it (the desktop window, the
// terminal mode, a test): a way to send events to the page and a folder
// picker. The host hands one to App::startup.

#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/json.h"

namespace parlix {

class ShellContext {
 public:
  virtual ~ShellContext() = default;
  // Queues a named event with one payload for the page's listeners and
  // returns at once, without waiting for the page.
  virtual void emit(std::string_view event, const json::Value& payload) = 0;
  // Shows the native folder picker with the given title, starting in
  // startDir, and waits until it closes. Returns the chosen folder, the empty
  // text when the user cancelled, or the picker's error.
  virtual Result<std::string> pickFolder(std::string_view title, std::string_view startDir) = 0;
  // Opens a file or folder with the desktop's default application.
  virtual Status openPath(std::string_view path) {
    return Error("cannot open " + std::string(path) + ": no desktop in this mode");
  }
  // Shows a file selected in the desktop's file manager (or, failing that,
  // opens its folder).
  virtual Status showInFolder(std::string_view path) {
    return Error("cannot show " + std::string(path) + ": no desktop in this mode");
  }
};

}  // namespace parlix
