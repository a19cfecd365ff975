/*
 * Turns a path into a file URI with GIO and hands it to the desktop, either to the default
 * application for that URI or to the session bus's FileManager1 ShowItems method. If neither the
 * bus nor ShowItems answers, the containing folder is opened instead. GIO failures become Error
 * values carrying the step and GLib's message, and each GError is freed once it has been read.
 */
#include "desktop/file_opener.h"

#include <gio/gio.h>

#include <memory>
#include <string>

#include "platform/log.h"

namespace parlix::desktop {
namespace {

using GCharPtr = std::unique_ptr<gchar, decltype(&g_free)>;

// Takes ownership of error and frees it; a null error reads as "unknown error".
Error takeError(GError* error, std::string_view step) {
  std::string message = std::string(step) + ": " + (error != nullptr ? error->message : "unknown error");
  if (error != nullptr) g_error_free(error);
  return Error(message);
}

GCharPtr fileUri(std::string_view path) {
  GFile* file = g_file_new_for_path(std::string(path).c_str());
  GCharPtr uri(g_file_get_uri(file), g_free);
  g_object_unref(file);
  return uri;
}

}  // namespace

Status openWithDefaultApp(std::string_view path) {
  const GCharPtr uri = fileUri(path);
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(uri.get(), nullptr, &error) == FALSE) {
    return takeError(error, "failed to open " + std::string(path));
  }
  return {};
}

Status showInFileManager(std::string_view path) {
  const GCharPtr uri = fileUri(path);
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus != nullptr) {
    const gchar* uris[] = {uri.get(), nullptr};
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
        "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    g_object_unref(bus);
    if (reply != nullptr) {
      g_variant_unref(reply);
      return {};
    }
  }
  // Reached when there is no session bus or ShowItems failed; error holds whichever of the two
  // failed.
  logf("No file manager showed {} ({}), opening its folder", path, error != nullptr ? error->message : "no bus");
  if (error != nullptr) g_error_free(error);
  // "/home/u/a.txt" gives "/home/u" and "/a.txt" gives "" (hence "/"); a path without a slash gets
  // npos and is kept whole.
  const std::string folder = std::string(path).substr(0, std::string(path).find_last_of('/'));
  return openWithDefaultApp(folder.empty() ? "/" : folder);
}

}  // namespace parlix::desktop
