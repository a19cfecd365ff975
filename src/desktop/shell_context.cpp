#include "desktop/shell_context.h"

#include <chrono>
#include <future>
#include <string>

#include "platform/log.h"

namespace parlix::desktop {
namespace {

constexpr const char* kEmitScript = "return window.parlix.__emit(event, JSON.parse(payload));";

struct EventJob {
  std::shared_ptr<GtkShellContext> ctx;
  std::string event;
  std::string payload;  // JSON text
};

void eventDelivered(GObject* view, GAsyncResult* result, gpointer data) {
  std::unique_ptr<std::string> event(static_cast<std::string*>(data));
  GError* error = nullptr;
  JSCValue* reached = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (error != nullptr) {
    logf("bridge: event {} not delivered: {}", *event, error->message);
    g_error_free(error);
    return;
  }
  logf("bridge: event {} delivered to {} listener(s)", *event, jsc_value_to_int32(reached));
  g_object_unref(reached);
}

}  // namespace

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
  auto* job = new EventJob{shared_from_this(), std::string(event), json::encode(payload)};
  g_idle_add_full(G_PRIORITY_DEFAULT, deliverEvent, job, nullptr);
}

gboolean GtkShellContext::deliverEvent(gpointer data) {
  std::unique_ptr<EventJob> job(static_cast<EventJob*>(data));
  GtkShellContext& self = *job->ctx;
  if (self.view_ == nullptr) return G_SOURCE_REMOVE;
  // The texts travel as arguments of the function, so nothing is spliced
  // into script source.
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&args, "{sv}", "event", g_variant_new_string(job->event.c_str()));
  g_variant_builder_add(&args, "{sv}", "payload", g_variant_new_string(job->payload.c_str()));
  GAsyncReadyCallback done = nullptr;
  gpointer doneData = nullptr;
  if (self.debug_) {
    done = eventDelivered;
    doneData = new std::string(job->event);
  }
  webkit_web_view_call_async_javascript_function(self.view_, kEmitScript, -1, g_variant_builder_end(&args), nullptr,
                                                 nullptr, nullptr, done, doneData);
  return G_SOURCE_REMOVE;
}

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
  GtkShellContext& self = *job->ctx;
  if (self.window_ == nullptr) {
    job->finish(Error("failed to open folder picker: the window is closed"));
    return G_SOURCE_REMOVE;
  }
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      job->title.c_str(), self.window_, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Select", "_Cancel");
  if (!job->startDir.empty() && !gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), job->startDir.c_str())) {
    g_object_unref(dialog);
    job->finish(Error("failed to open folder picker: cannot open " + job->startDir));
    return G_SOURCE_REMOVE;
  }
  // The dialog and the job stay alive until the response; the handler's
  // data owns a reference to the job.
  g_signal_connect_data(
      dialog, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer p) {
        auto& j = *static_cast<std::shared_ptr<PickerJob>*>(p);
        std::string chosen;
        if (response == GTK_RESPONSE_ACCEPT) {
          if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d))) {
            chosen = name;
            g_free(name);
          }
        }
        j->finish(std::move(chosen));
        g_object_unref(d);
      }),
      new std::shared_ptr<PickerJob>(job),
      [](gpointer p, GClosure*) { delete static_cast<std::shared_ptr<PickerJob>*>(p); }, GConnectFlags(0));
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  return G_SOURCE_REMOVE;
}

}  // namespace parlix::desktop
