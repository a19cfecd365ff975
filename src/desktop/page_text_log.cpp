/*
 * Every 200 ms a GLib timeout evaluates a script in the view that returns the page's text and the
 * centres of its discard buttons, separated by \x01. The asynchronous answer is split at that
 * byte, line breaks in the text are collapsed, and each part is logged only when it differs from
 * the last one logged. One heap Watch is shared by the timer, the answers and the view's destroy
 * handler. On destroy, the handler removes the timer and clears the view pointer, so answers that
 * arrive later log nothing.
 */
#include "desktop/page_text_log.h"

#include <string>

#include "desktop/guarded.h"
#include "platform/log.h"

namespace parlix::desktop {
namespace {

constexpr guint kEveryMs = 200;
// The text, then after a \x01 the centres of the buttons a test may click,
// in the view's pixels: "Discard@x,y;…".
constexpr const char* kReadText =
    "(document.body ? document.body.innerText : '') + '\\x01' + "
    "Array.from(document.querySelectorAll('button.btn-discard')).map((b) => {"
    " const r = b.getBoundingClientRect();"
    " return b.textContent + '@' + Math.round(r.left + r.width / 2) + ',' + Math.round(r.top + r.height / 2); })"
    ".join(';')";

struct Watch {
  WebKitWebView* view = nullptr;
  guint source = 0;
  std::string last;
  std::string lastButtons;
};

// A run of line breaks becomes one " | ", and leading and trailing breaks are dropped:
// "\nA\n\nB\n" gives "A | B".
std::string joined(const std::string& text) {
  std::string out;
  bool pendingBreak = false;
  for (char c : text) {
    if (c == '\n' || c == '\r') {
      pendingBreak = !out.empty();
      continue;
    }
    if (pendingBreak) out += " | ";
    pendingBreak = false;
    out += c;
  }
  return out;
}

void textRead(GObject* object, GAsyncResult* result, gpointer data) {
  auto* watch = static_cast<Watch*>(data);
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(object), result, &error);
  guarded("window: reading the page text", [&] {
    // A null view means the view was destroyed; the answer's references are still released below.
    if (value == nullptr || watch->view == nullptr) return;
    gchar* text = jsc_value_to_string(value);
    std::string all = text != nullptr ? text : "";
    g_free(text);
    // Without \x01, npos keeps the whole text and the buttons part stays empty.
    const size_t cut = all.find('\x01');
    std::string buttons = cut == std::string::npos ? std::string() : all.substr(cut + 1);
    std::string now = joined(all.substr(0, cut));
    if (now != watch->last) {
      logf("window: shows: {}", now);
      watch->last = std::move(now);
    }
    if (buttons != watch->lastButtons) {
      logf("window: buttons: {}", buttons);
      watch->lastButtons = std::move(buttons);
    }
  });
  if (error != nullptr) g_error_free(error);
  if (value != nullptr) g_object_unref(value);
  // Drops the reference that readText took before evaluating.
  g_object_unref(object);
}

gboolean readText(gpointer data) {
  auto* watch = static_cast<Watch*>(data);
  // The view is kept until the answer is in.
  g_object_ref(watch->view);
  // A new evaluation starts each tick without waiting for the previous one, each with its own view
  // reference.
  webkit_web_view_evaluate_javascript(watch->view, kReadText, -1, nullptr, nullptr, nullptr, textRead, watch);
  return G_SOURCE_CONTINUE;
}

}  // namespace

void logPageText(WebKitWebView* view) {
  auto* watch = new Watch{view, 0, {}, {}};
  watch->source = g_timeout_add(kEveryMs, readText, watch);
  // The watch itself is left for answers still on their way; it is small
  // and made once per run.
  g_signal_connect(view, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto* w = static_cast<Watch*>(data);
                     g_source_remove(w->source);
                     w->view = nullptr;
                   }),
                   watch);
}

}  // namespace parlix::desktop
