#pragma once
// POST /api/upload: receives files as multipart/form-data (field "files"),
// stores each in the save folder and answers with a JSON summary. An answer
// says "success" only when every received file was stored; otherwise it
// names the reason and the files that were not saved, and lists those that
// were (they stay stored and recorded). The route's guards (upload_routes.h)
// run before it.

#include <string_view>

#include "http/http.h"
#include "server/server_hooks.h"
#include "server/store_options.h"

namespace parlix {

inline constexpr std::string_view kUploadPath = "/api/upload";

class UploadEndpoint {
 public:
  explicit UploadEndpoint(ServerHooks hooks, StoreOptions options = {});

  void handle(const http::Request& req, http::BodyReader& body, http::ResponseWriter& w) const;

 private:
  const ServerHooks hooks_;
  const StoreOptions options_;
};

}  // namespace parlix
