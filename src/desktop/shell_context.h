#pragma once
// The window's side of the application's shell context: events queued for
// the page and the native folder picker, both carried out on the GTK main
// thread while the calling thread goes on (events) or waits (picker).

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <memory>
#include <string>

#include "core/shell.h"

namespace parlix::desktop {

class GtkShellContext : public ShellContext, public std::enable_shared_from_this<GtkShellContext> {
 public:
  // window and view are used on the main thread only, until windowClosed().
  GtkShellContext(GtkWindow* window, WebKitWebView* view, bool debug);

  // Queues the event and returns at once; it reaches the page's listeners
  // through window.parlix.__emit, with the payload as a JSON value.
  void emit(std::string_view event, const json::Value& payload) override;
  // Runs GtkFileChooserNative on the main thread and waits for its answer,
  // or until the window has closed.
  Result<std::string> pickFolder(std::string_view title, std::string_view startDir) override;
  // Both through GIO, on the calling thread (see desktop/file_opener.h).
  Status openPath(std::string_view path) override;
  Status showInFolder(std::string_view path) override;

  // Main thread, when the window is destroyed: nothing reaches the page from
  // now on, and threads waiting for a picker give up.
  void windowClosed();

 private:
  struct EventJob;
  struct PickerJob;
  // GLib callbacks on the main thread; each keeps exceptions of the step it
  // runs from reaching GLib.
  static gboolean deliverEvent(gpointer data);
  static gboolean showPicker(gpointer data);
  static void deliver(const EventJob& job);
  static void openPicker(const std::shared_ptr<PickerJob>& job);
  // Main thread: sends the desktop notification of a phone's finished
  // batch (core's "upload:batch") while the window is not focused.
  static void noticeBatch(const GtkShellContext& self, const std::string& text);

  GtkWindow* window_;
  WebKitWebView* view_;
  const bool debug_;
  std::atomic<bool> closed_{false};
};

}  // namespace parlix::desktop
