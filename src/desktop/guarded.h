#pragma once
// Keeps exceptions from crossing into GLib's C code: each callback of ours
// that GLib or GTK calls (signal handlers, idle sources, async callbacks)
// runs its body through guarded, which turns an escaping exception into a log
// line instead of ending the program.

#include <exception>
#include <string_view>

#include "platform/log.h"

namespace parlix::desktop {

// Runs body; an exception it throws is logged as "what: message". Returns
// false when body threw.
template <class F>
bool guarded(std::string_view what, F&& body) noexcept {
  try {
    body();
    return true;
  } catch (const std::exception& e) {
    try {
      logf("{}: {}", what, e.what());
    } catch (...) {
    }
  } catch (...) {
    try {
      logf("{}: unknown error", what);
    } catch (...) {
    }
  }
  return false;
}

}  // namespace parlix::desktop
