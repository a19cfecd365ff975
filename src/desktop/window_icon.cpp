/*
 * Names the theme icon, then decodes each embedded image into a pixbuf through a memory stream and
 * sets the decoded ones as the window's icon list; an image that cannot be decoded is logged and
 * skipped.
 */
#include "desktop/window_icon.h"

#include "platform/log.h"
#include "window_icons.h"

namespace parlix::desktop {

void setWindowIcon(GtkWindow* window) {
  gtk_window_set_icon_name(window, "parlix");
  GList* icons = nullptr;
  for (const embedded::File& file : embedded::window_icons()) {
    GInputStream* stream =
        g_memory_input_stream_new_from_data(file.data.data(), static_cast<gssize>(file.data.size()), nullptr);
    GError* error = nullptr;
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_stream(stream, nullptr, &error);
    g_object_unref(stream);
    if (pixbuf == nullptr) {
      logf("window: cannot read icon {}: {}", file.path, error != nullptr ? error->message : "unknown error");
      if (error != nullptr) g_error_free(error);
      continue;
    }
    icons = g_list_append(icons, pixbuf);
  }
  if (icons != nullptr) gtk_window_set_icon_list(window, icons);
  // The window keeps its own references, so this list's are dropped.
  g_list_free_full(icons, g_object_unref);
}

}  // namespace parlix::desktop
