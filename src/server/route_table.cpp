/*
 * Builds the single handler that serves every request from the route rows. For each request it
 * lists this machine's names afresh and applies the Host check. It then takes the first row whose
 * path matches and runs that row's cross-site guard and key guard in that order. A refused upload
 * is reported through context.refused before the refusal is sent, and a request that passes every
 * guard goes to the row's handler.
 */
#include "server/route_table.h"

#include <algorithm>
#include <utility>

#include "platform/log.h"
#include "server/access_key.h"
#include "server/request_origin.h"
#include "server/sent_names.h"
#include "server/upload_progress.h"

namespace parlix {
namespace {

// Does nothing when no listener was given; otherwise reports the user agent, the remote IP and the
// names sent along.
void tell(const GuardContext& context, UploadRefusal::Kind kind, const http::Request& req) {
  if (!context.refused) return;
  context.refused(
      UploadRefusal{kind, req.header("User-Agent").value_or(""), remoteIpOf(req.remoteAddress), namesSentAlong(req)});
}

}  // namespace

bool routeMatches(const Route& route, std::string_view path) {
  if (path == route.path) return true;
  // With route path "/files" and subtree, "/files/a" matches, while "/filesx" fails because the
  // next character is not '/'.
  return route.match == PathMatch::subtree && path.starts_with(route.path) && path.size() > route.path.size() &&
         path[route.path.size()] == '/';
}

http::Handler routeTable(std::vector<Route> routes, GuardContext context) {
  return [routes = std::move(routes), context = std::move(context)](const http::Request& req, http::BodyReader& body,
                                                                    http::ResponseWriter& w) {
    // If the interfaces cannot be listed, only loopback addresses, "localhost" and the host name
    // count.
    const LocalNames names = localNames(*context.interfaces, context.hostName);
    if (!hostAllowed(req, names)) {
      logf("Refused a request for another host: {}", req.header("Host").value_or(""));
      http::Response r = http::plainError(403, "Forbidden");
      r.close = true;
      w.send(std::move(r));
      return;
    }
    // The first matching row wins, so a subtree row listed before a more specific path takes that
    // path's requests.
    const auto route =
        std::find_if(routes.begin(), routes.end(), [&req](const Route& row) { return routeMatches(row, req.path); });
    if (route == routes.end()) {
      w.send(http::notFound());
      return;
    }
    if (route->sameSiteOnly && isCrossSite(req, names, context.port)) {
      logf("Refused a cross-site upload from {}", req.header("Origin").value_or(""));
      tell(context, UploadRefusal::Kind::crossSite, req);
      w.send((*route->sameSiteOnly)(req));
      return;
    }
    // The key is read from the settings on each request, and a request that appliesTo rejects
    // skips the key check.
    if (route->key && route->key->appliesTo(req) && !requestHasKey(req, context.accessKey())) {
      if (route->sameSiteOnly) tell(context, UploadRefusal::Kind::keyMissing, req);
      w.send(route->key->refusal(req));
      return;
    }
    route->handler(req, body, w);
  };
}

}  // namespace parlix
