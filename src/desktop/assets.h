#pragma once
// The window interface's files, built from the frontend and embedded into the
// executable, looked up by the path of a request.

#include <optional>
#include <string_view>

namespace parlix::desktop {

struct Asset {
  std::string_view data;
  std::string_view mimeType;
};

// The embedded file at a request path ("/" and "" mean "/index.html").
std::optional<Asset> findAsset(std::string_view path);

// The content type for a file name, by its extension.
std::string_view mimeTypeFor(std::string_view name);

}  // namespace parlix::desktop
