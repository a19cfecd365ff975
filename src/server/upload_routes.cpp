/*
 * Builds three route rows. The page sits at an exact path with no same-site check. The upload
 * endpoint sits at an exact path with a same-site refusal and a key check on POST only. The
 * resumable endpoint covers its whole subtree with its own refusals. Each handler captures its
 * endpoint by reference, so the rows work only while the endpoints live.
 */
#include "server/upload_routes.h"

#include <string>

#include "server/access_key.h"
#include "server/upload_failure.h"
#include "server/upload_json.h"

namespace parlix {
namespace {

// The upload endpoint's refusal of a request from another site.
http::Response crossSiteAnswer(const http::Request& /*req*/) {
  // The reason's own text is the error, so the phone gets {"error": text, "reason": code,
  // "success": false} with status 403 and no unfinishedBytes.
  http::Response r =
      jsonResponse(403, failureAnswer(UploadFailureReason::crossSite, reasonText(UploadFailureReason::crossSite)));
  r.close = true;  // the body was not read
  return r;
}

}  // namespace

std::vector<Route> uploadRoutes(const UploadPageEndpoint& page, const UploadEndpoint& upload, TusEndpoint& tus) {
  std::vector<Route> routes;
  routes.push_back(Route{
      .path = std::string(kUploadPagePath),
      .match = PathMatch::exact,
      .sameSiteOnly = std::nullopt,
      .key = KeyGuard{.appliesTo = UploadPageEndpoint::needsKey, .refusal = UploadPageEndpoint::keyRefusal},
      .handler = [&page](const http::Request& req, http::BodyReader& body,
                         http::ResponseWriter& w) { page.handle(req, body, w); },
  });
  routes.push_back(Route{
      .path = std::string(kUploadPath),
      .match = PathMatch::exact,
      .sameSiteOnly = crossSiteAnswer,
      // A method other than POST is answered 405 before the key is asked for.
      .key = KeyGuard{.appliesTo = [](const http::Request& req) { return req.method == "POST"; },
                      .refusal = [](const http::Request&) { return keyRequiredAnswer(); }},
      .handler = [&upload](const http::Request& req, http::BodyReader& body,
                           http::ResponseWriter& w) { upload.handle(req, body, w); },
  });
  // PathMatch::subtree sends paths below kTusPath to tus as well, not only the path itself.
  routes.push_back(Route{
      .path = std::string(kTusPath),
      .match = PathMatch::subtree,
      .sameSiteOnly = [](const http::Request&) { return TusEndpoint::crossSiteRefusal(); },
      .key = KeyGuard{.appliesTo = TusEndpoint::needsKey,
                      .refusal = [](const http::Request&) { return TusEndpoint::keyRefusal(); }},
      .handler = [&tus](const http::Request& req, http::BodyReader& body,
                        http::ResponseWriter& w) { tus.handle(req, body, w); },
  });
  return routes;
}

}  // namespace parlix
