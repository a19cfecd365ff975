#pragma once
// GET /upload: the page phones open from the QR code. The route's guards
// (upload_routes.h) run before it; a browser without the access key gets the
// page that explains how to get it instead.

#include <string_view>

#include "http/http.h"
#include "server/page_documents.h"

namespace parlix {

inline constexpr std::string_view kUploadPagePath = "/upload";

class UploadPageEndpoint {
 public:
  // Serves documents: the pages built into the program unless a test hands
  // in others.
  explicit UploadPageEndpoint(const PageDocuments& documents = uploadPageDocuments()) : documents_(&documents) {}

  void handle(const http::Request& req, http::BodyReader& body, http::ResponseWriter& w) const;

  // True for the requests that must carry the access key: GET, the only
  // method the page answers.
  static bool needsKey(const http::Request& req);
  // The key guard's refusal: the page explaining how to get the key.
  static http::Response keyRefusal(const http::Request& req);

 private:
  const PageDocuments* documents_;
};

}  // namespace parlix
