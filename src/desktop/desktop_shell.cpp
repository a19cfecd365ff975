#include "desktop/desktop_shell.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "desktop/app_bridge.h"
#include "desktop/assets.h"
#include "desktop/bridge.h"
#include "desktop/first_document.h"
#include "desktop/guarded.h"
#include "desktop/page_script.h"
#include "desktop/page_text_log.h"
#include "desktop/shell_context.h"
#include "desktop/window_icon.h"
#include "platform/log.h"

namespace parlix::desktop {
namespace {

constexpr const char* kScheme = "parlix";
constexpr const char* kStartPage = "parlix://app/index.html";
constexpr int kWidth = 560;
constexpr int kHeight = 820;
// The least size at which the whole QR code shows, with the title and the
// status above it, at the top of the page and when scrolled (its card stays).
constexpr int kMinWidth = 380;
constexpr int kMinHeight = 560;
// The page's own background, #0f172a, with alpha 1 of 255: the window is
// dark before the page paints.
constexpr GdkRGBA kBackground{15 / 255.0, 23 / 255.0, 42 / 255.0, 1 / 255.0};
// How long the page waits for the server's start before it is served
// without the answers of its initial calls (it then makes those calls). The
// start normally ends long before the web process asks for the page.
constexpr auto kStartWait = std::chrono::seconds(2);

bool debugEnabled() {
  const char* v = std::getenv("PARLIX_DEBUG_BRIDGE");
  return v != nullptr && std::strcmp(v, "1") == 0;
}

void failRequest(WebKitURISchemeRequest* request, GIOErrorEnum code, const char* message) {
  GError* error = g_error_new_literal(G_IO_ERROR, code, message);
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

// What the page's requests need: the bridge that answers the initial calls,
// and the server's start, which they wait for.
struct PageSource {
  Bridge& bridge;
  std::shared_future<void> started;
};

bool isStartPage(std::string_view path) { return path.empty() || path == "/" || path == "/index.html"; }

// Serves the embedded interface files for parlix:// requests; the start
// page with the answers of its initial calls once the server has started.
void serveAsset(WebKitURISchemeRequest* request, gpointer data) {
  auto& source = *static_cast<PageSource*>(data);
  const char* path = webkit_uri_scheme_request_get_path(request);
  try {
    std::optional<Asset> asset = findAsset(path != nullptr ? path : "");
    if (!asset) {
      failRequest(request, G_IO_ERROR_NOT_FOUND, (std::string(path != nullptr ? path : "") + " not found").c_str());
      return;
    }
    // Everything that may throw comes before the request is finished.
    const std::string type(asset->mimeType);
    std::string page;
    if (isStartPage(path != nullptr ? path : "") && source.started.wait_for(kStartWait) == std::future_status::ready) {
      page = withInitialState(asset->data, initialStateJson(source.bridge));
      asset->data = page;
    }
    GBytes* bytes = page.empty() ? g_bytes_new_static(asset->data.data(), asset->data.size())
                                 : g_bytes_new(asset->data.data(), asset->data.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(asset->data.size()));
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    webkit_uri_scheme_response_set_content_type(response, type.c_str());
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
  } catch (const std::exception& e) {
    guarded("window: serving a page file",
            [&] { logf("window: cannot serve {}: {}", path != nullptr ? path : "", e.what()); });
    failRequest(request, G_IO_ERROR_FAILED, e.what());
  }
}

// A finished call waiting to be answered on the main thread. Holds a
// reference to the reply and to the page's script context.
struct Reply {
  WebKitScriptMessageReply* reply;
  JSCContext* js;
  Answer answer;
  ~Reply() {
    webkit_script_message_reply_unref(reply);
    g_object_unref(js);
  }
};

void settle(const Reply& r) {
  switch (r.answer.kind) {
    case Answer::Kind::Value: {
      JSCValue* v = jsc_value_new_from_json(r.js, r.answer.text.c_str());
      webkit_script_message_reply_return_value(r.reply, v);
      g_object_unref(v);
      break;
    }
    case Answer::Kind::Nothing: {
      JSCValue* v = jsc_value_new_undefined(r.js);
      webkit_script_message_reply_return_value(r.reply, v);
      g_object_unref(v);
      break;
    }
    case Answer::Kind::Failure:
      webkit_script_message_reply_return_error_message(r.reply, r.answer.text.c_str());
      break;
  }
}

gboolean sendReply(gpointer data) {
  std::unique_ptr<Reply> r(static_cast<Reply*>(data));
  guarded("bridge: answering a call", [&] { settle(*r); });
  return G_SOURCE_REMOVE;
}

// A call from the page: runs on a thread of the bridge; the answer hops back
// to the main thread, where the page's promise is settled.
gboolean onCall(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer data) {
  auto& bridge = *static_cast<Bridge*>(data);
  if (!jsc_value_is_string(message)) {
    webkit_script_message_reply_return_error_message(reply, "invalid call: not a named operation");
    return TRUE;
  }
  bool handedOver = false;  // the reply is answered by the bridge's done from then on
  try {
    std::unique_ptr<gchar, decltype(&g_free)> text(jsc_value_to_string(message), g_free);
    std::string call(text.get());
    webkit_script_message_reply_ref(reply);
    JSCContext* js = JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)));
    handedOver = true;
    bridge.dispatch(call, [reply, js](Answer answer) {
      g_idle_add_full(G_PRIORITY_DEFAULT, sendReply, new Reply{reply, js, std::move(answer)}, nullptr);
    });
  } catch (const std::exception& e) {
    guarded("bridge: page call", [&] { logf("bridge: cannot take a call: {}", e.what()); });
    if (!handedOver) webkit_script_message_reply_return_error_message(reply, e.what());
  }
  return TRUE;
}

void logCall(std::string_view name, const Answer& answer) {
  switch (answer.kind) {
    case Answer::Kind::Value:
      logf("bridge: {} -> {}", name, answer.text);
      break;
    case Answer::Kind::Nothing:
      logf("bridge: {} -> (nothing)", name);
      break;
    case Answer::Kind::Failure:
      logf("bridge: {} failed: {}", name, answer.text);
      break;
  }
}

}  // namespace

Status runDesktopShell(App& app) {
  g_set_prgname("parlix");
  g_set_application_name("Parlix");
  if (!gtk_init_check(nullptr, nullptr)) return Error("failed to open the window: cannot open display");
  const bool debug = debugEnabled();

  Bridge bridge;
  exposeApp(bridge, app);
  if (debug) bridge.setObserver(logCall);
  std::promise<void> started;
  PageSource pageSource{bridge, started.get_future().share()};

  // Nothing of the page is kept on disk between runs.
  WebKitWebContext* web = webkit_web_context_new_ephemeral();
  webkit_web_context_set_cache_model(web, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(web, kScheme, serveAsset, &pageSource, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kScheme, nullptr);
  g_signal_connect(content, "script-message-with-reply-received::parlix", G_CALLBACK(onCall), &bridge);
  WebKitUserScript* script = webkit_user_script_new(kPageScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);

  auto* view =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web, "user-content-manager", content, nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  // One small page: drawing it without GPU compositing costs the web process
  // about 60 MB less and avoids the blank windows that broken GL or DMA-BUF
  // setups give.
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  if (debug) webkit_settings_set_enable_developer_extras(settings, TRUE);
  webkit_web_view_set_background_color(view, &kBackground);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Parlix");
  gtk_window_set_default_size(GTK_WINDOW(window), kWidth, kHeight);
  // Below this size the QR code would be cut off.
  GdkGeometry least{};
  least.min_width = kMinWidth;
  least.min_height = kMinHeight;
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &least, GDK_HINT_MIN_SIZE);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  setWindowIcon(GTK_WINDOW(window));
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));

  auto ctx = std::make_shared<GtkShellContext>(GTK_WINDOW(window), view, debug);
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     guarded("window: closing", [data] { static_cast<GtkShellContext*>(data)->windowClosed(); });
                     gtk_main_quit();
                   }),
                   ctx.get());

  gtk_widget_show_all(window);
  webkit_web_view_load_uri(view, kStartPage);
  if (debug) logPageText(view);

  // The server starts while the web process starts and asks for the page,
  // which is then served with the server's address in it.
  std::thread starter([&app, ctx, &started] {
    guarded("starting", [&] { app.startup(ctx); });
    started.set_value();
  });
  gtk_main();

  starter.join();
  // The page's calls end before the application stops, and none of them
  // waits for the main loop, which no longer runs: the window is closed, so
  // a call waiting for a folder picker gives up. (The window's destroy
  // handler has said so already; saying it again costs nothing.) Answers
  // queued for the page after the loop ended are never delivered.
  ctx->windowClosed();
  bridge.close();
  app.shutdown();
  g_object_unref(content);
  g_object_unref(web);
  return {};
}

}  // namespace parlix::desktop
