#include "server/file_server.h"

namespace parlix {

// Placeholder until the upload page lands.
void FileServer::handleUploadPage(const http::Request&, http::BodyReader&, http::ResponseWriter& w) {
  http::Response r = http::plainError(501, "Not implemented");
  r.close = true;
  w.send(std::move(r));
}

}  // namespace parlix
