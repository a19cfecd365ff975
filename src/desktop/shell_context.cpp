#include "desktop/shell_context.h"

#include <chrono>
#include <future>
#include <string>
#include <utility>

#include "desktop/file_opener.h"
#include "desktop/guarded.h"
#include "platform/log.h"

namespace parlix::desktop {
namespace {

// A string that GLib allocated.
using GText = std::unique_ptr<gchar, decltype(&g_free)>;

constexpr const char* kEmitScript = "return window.parlix.__emit(event, JSON.parse(payload));";

void eventDelivered(GObject* view, GAsyncResult* result, gpointer data) {
  std::unique_ptr<std::string> event(static_cast<std::string*>(data));
  GError* error = nullptr;
  JSCValue* reached = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  guarded("bridge: event delivery", [&] {
    if (error != nullptr) {
      logf("bridge: event {} not delivered: {}", *event, error->message);
    } else {
      logf("bridge: event {} delivered to {} listener(s)", *event, jsc_value_to_int32(reached));
    }
  });
  if (error != nullptr) g_error_free(error);
  if (reached != nullptr) g_object_unref(reached);
}

}  // namespace

struct GtkShellContext::EventJob {
  std::shared_ptr<GtkShellContext> ctx;
  std::string event;
  std::string payload;  // JSON text
  std::string notice;   // the text of a finished batch's notification
};

struct GtkShellContext::PickerJob {
  std::shared_ptr<GtkShellContext> ctx;
  std::string title;
  std::string startDir;
  std::promise<Result<std::string>> answer;
  bool answered = false;

  void finish(Result<std::string> r) {
    if (answered) return;
    answered = true;
    answer.set_value(std::move(r));
  }
};

GtkShellContext::GtkShellContext(GtkWindow* window, WebKitWebView* view, bool debug)
    : window_(window), view_(view), debug_(debug) {}

void GtkShellContext::windowClosed() {
  closed_ = true;
  window_ = nullptr;
  view_ = nullptr;
}

void GtkShellContext::emit(std::string_view event, const json::Value& payload) {
  // Encoded here, on the emitting thread; the main thread only passes the
  // texts on. Idle sources of one priority run in the order they were added,
  // so events reach the page in the order they were emitted.
  auto* job = new EventJob{shared_from_this(), std::string(event), json::encode(payload), {}};
  if (event == "upload:batch") {
    if (const json::Value* text = payload.find("text"); text != nullptr && text->asString() != nullptr) {
      job->notice = *text->asString();
    }
  }
  g_idle_add_full(G_PRIORITY_DEFAULT, deliverEvent, job, nullptr);
}

gboolean GtkShellContext::deliverEvent(gpointer data) {
  std::unique_ptr<EventJob> job(static_cast<EventJob*>(data));
  guarded("bridge: event delivery", [&] { deliver(*job); });
  return G_SOURCE_REMOVE;
}

void GtkShellContext::noticeBatch(const GtkShellContext& self, const std::string& text) {
  if (self.window_ == nullptr) return;
  if (gtk_window_is_active(self.window_) == TRUE) {
    if (self.debug_) logf("window: no notification while focused: {}", text);
    return;
  }
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) return;
  // org.freedesktop.Notifications: nobody to answer is no error here.
  g_dbus_connection_call(
      bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications", "org.freedesktop.Notifications", "Notify",
      g_variant_new("(susssasa{sv}i)", "Parlix", 0U, "parlix", "Parlix", text.c_str(), nullptr, nullptr, -1), nullptr,
      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
  g_object_unref(bus);
  if (self.debug_) logf("window: notification: {}", text);
}

void GtkShellContext::deliver(const EventJob& job) {
  GtkShellContext& self = *job.ctx;
  if (self.view_ == nullptr) return;
  if (!job.notice.empty()) noticeBatch(self, job.notice);
  // The texts travel as arguments of the function, so nothing is spliced
  // into script source.
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
  GAsyncReadyCallback done = nullptr;
  std::unique_ptr<std::string> doneData;
  if (self.debug_) {
    done = eventDelivered;
    doneData = std::make_unique<std::string>(job.event);
  }
  g_variant_builder_add(&args, "{sv}", "event", g_variant_new_string(job.event.c_str()));
  g_variant_builder_add(&args, "{sv}", "payload", g_variant_new_string(job.payload.c_str()));
  webkit_web_view_call_async_javascript_function(self.view_, kEmitScript, -1, g_variant_builder_end(&args), nullptr,
                                                 nullptr, nullptr, done, doneData.release());
}

Status GtkShellContext::openPath(std::string_view path) { return openWithDefaultApp(path); }

Status GtkShellContext::showInFolder(std::string_view path) { return showInFileManager(path); }

Result<std::string> GtkShellContext::pickFolder(std::string_view title, std::string_view startDir) {
  if (g_main_context_is_owner(g_main_context_default())) {
    // Waiting here would stop the very loop that has to show the picker.
    return Error("failed to open folder picker: called on the window's thread");
  }
  if (closed_) return Error("failed to open folder picker: the window is closed");
  auto job = std::make_shared<PickerJob>();
  job->ctx = shared_from_this();
  job->title = title;
  job->startDir = startDir;
  std::future<Result<std::string>> answer = job->answer.get_future();
  g_idle_add_full(G_PRIORITY_DEFAULT, showPicker, new std::shared_ptr<PickerJob>(job),
                  [](gpointer p) { delete static_cast<std::shared_ptr<PickerJob>*>(p); });
  // The window may close while the picker is open or before it was shown;
  // then the main loop no longer answers, so stop waiting.
  while (answer.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
    if (closed_) return Error("failed to open folder picker: the window is closed");
  }
  return answer.get();
}

gboolean GtkShellContext::showPicker(gpointer data) {
  std::shared_ptr<PickerJob> job = *static_cast<std::shared_ptr<PickerJob>*>(data);
  try {
    openPicker(job);
  } catch (const std::exception& e) {
    // The waiting call gets the error instead of waiting for an answer that
    // never comes.
    guarded("folder picker", [&] {
      logf("failed to open folder picker: {}", e.what());
      job->finish(Error(std::string("failed to open folder picker: ") + e.what()));
    });
  }
  return G_SOURCE_REMOVE;
}

void GtkShellContext::openPicker(const std::shared_ptr<PickerJob>& job) {
  GtkShellContext& self = *job->ctx;
  if (self.window_ == nullptr) {
    job->finish(Error("failed to open folder picker: the window is closed"));
    return;
  }
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      job->title.c_str(), self.window_, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Select", "_Cancel");
  if (!job->startDir.empty() && !gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), job->startDir.c_str())) {
    g_object_unref(dialog);
    job->finish(Error("failed to open folder picker: cannot open " + job->startDir));
    return;
  }
  // The dialog and the job stay alive until the response; the handler's
  // data owns a reference to the job.
  g_signal_connect_data(
      dialog, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer p) {
        auto& j = *static_cast<std::shared_ptr<PickerJob>*>(p);
        try {
          std::string chosen;
          if (response == GTK_RESPONSE_ACCEPT) {
            GText name(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d)), g_free);
            if (name) chosen = name.get();
          }
          j->finish(std::move(chosen));
        } catch (const std::exception& e) {
          guarded("folder picker",
                  [&] { j->finish(Error(std::string("failed to read the chosen folder: ") + e.what())); });
        }
        g_object_unref(d);
      }),
      new std::shared_ptr<PickerJob>(job),
      [](gpointer p, GClosure*) { delete static_cast<std::shared_ptr<PickerJob>*>(p); }, GConnectFlags(0));
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace parlix::desktop
