/*
 * Ties the upload page to the key guard: only GET needs the key. A refused request gets the key
 * page in its "lang" query language, and an accepted one gets the upload page showing this
 * computer's host name.
 */
#include "server/page_endpoint.h"

#include <string>

#include "platform/host_name.h"
#include "server/access_key.h"
#include "server/upload_page.h"

namespace parlix {

bool UploadPageEndpoint::needsKey(const http::Request& req) { return req.method == "GET"; }

http::Response UploadPageEndpoint::keyRefusal(const http::Request& req) {
  return keyRequiredPage(req.queryValue("lang").value_or(""));
}

void UploadPageEndpoint::handle(const http::Request& req, http::BodyReader& /*body*/, http::ResponseWriter& w) const {
  serveUploadPage(req, w, *documents_, hostName());
}

}  // namespace parlix
