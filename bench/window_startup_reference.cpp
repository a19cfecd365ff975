// Reference for bench/window_startup.sh: the least a WebKitGTK window can do
// to reach the same point as Parlix's window. It opens a 560x820 window in
// the middle of the screen with a web view and loads a static page from
// memory: the page in the file named by its argument (the benchmark gives it
// one showing a QR code), or else a bare one. Either page's script posts a
// message at once; "bridge: first message" is printed on standard error
// when the message arrives. Built by the benchmark script itself.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

int main(int argc, char** argv) {
  if (!gtk_init_check(nullptr, nullptr)) return 1;
  std::string page = "<script>window.webkit.messageHandlers.ref.postMessage('x')</script>";
  if (argc > 1) {
    std::ifstream in(argv[1]);
    page.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler(content, "ref");
  g_signal_connect(content, "script-message-received::ref",
                   G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult*, gpointer) {
                     std::fputs("bridge: first message\n", stderr);
                     std::fflush(stderr);
                   }),
                   nullptr);
  auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_user_content_manager(content));
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 560, 820);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  webkit_web_view_load_html(view, page.c_str(), nullptr);
  gtk_main();
  return 0;
}
