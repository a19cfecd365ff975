#include "desktop/assets.h"

#include <algorithm>
#include <array>
#include <string>
#include <utility>

#include "frontendFiles.h"
#include "platform/ascii.h"

namespace parlix::desktop {
namespace {

// What a Vite build emits, and a little more. Module scripts are refused
// unless served with a JavaScript type.
constexpr std::array<std::pair<std::string_view, std::string_view>, 17> kTypes{{
    {".html", "text/html; charset=utf-8"},
    {".js", "text/javascript; charset=utf-8"},
    {".mjs", "text/javascript; charset=utf-8"},
    {".css", "text/css; charset=utf-8"},
    {".json", "application/json"},
    {".map", "application/json"},
    {".svg", "image/svg+xml"},
    {".png", "image/png"},
    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".gif", "image/gif"},
    {".webp", "image/webp"},
    {".ico", "image/x-icon"},
    {".woff", "font/woff"},
    {".woff2", "font/woff2"},
    {".ttf", "font/ttf"},
    {".txt", "text/plain; charset=utf-8"},
}};

}  // namespace

std::string_view mimeTypeFor(std::string_view name) {
  size_t slash = name.find_last_of('/');
  size_t dot = name.find_last_of('.');
  if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) {
    const std::string ext = ascii::toLower(name.substr(dot));
    for (const auto& [e, type] : kTypes) {
      if (e == ext) return type;
    }
  }
  return "application/octet-stream";
}

std::optional<Asset> findAsset(std::string_view path) {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  if (path.empty()) path = "index.html";
  for (const embedded::File& f : embedded::frontendFiles()) {
    if (f.path == path) return Asset{f.data, mimeTypeFor(f.path)};
  }
  return std::nullopt;
}

}  // namespace parlix::desktop
