#pragma once
// The server's routes as one table: each row names a path, the handler and
// the guards that run before it, so that a guard is checked in one place and
// a route states which ones it takes. The guards run in this order, each
// answering with its refusal and ending the request:
//  1. Host: only requests sent to one of this machine's names (every row, and
//     a path that no row matches, takes it): 403 "Forbidden", closed.
//  2. Cross-site: no request from a page of another site (request_origin.h),
//     for the rows that take uploads.
//  3. Key: the access key of the settings, for the rows' requests that need
//     it.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "http/http.h"
#include "lan/net_interfaces.h"
#include "server/upload_refusal.h"

namespace parlix {

enum class PathMatch {
  exact,    // the path itself (the query plays no part)
  subtree,  // the path itself and every path below "path/"
};

// A guard's answer, in the form of the route's own answers.
using Refusal = std::function<http::Response(const http::Request&)>;

struct KeyGuard {
  // The requests that must carry the key; the others go on to the handler,
  // which refuses them (a method or a protocol version it does not take)
  // without asking for a key.
  std::function<bool(const http::Request&)> appliesTo;
  Refusal refusal;
};

struct Route {
  std::string path;
  PathMatch match = PathMatch::exact;
  // Refuses requests from pages of other sites with this answer; unset for
  // a route that takes them.
  std::optional<Refusal> sameSiteOnly;
  // Refuses requests without the access key; unset for a route open to all.
  std::optional<KeyGuard> key;
  http::Handler handler;
};

// What the guards read for each request.
struct GuardContext {
  // The interfaces whose addresses name this machine, listed afresh for each
  // request, so that an address that came up since the start counts.
  std::shared_ptr<InterfaceSource> interfaces;
  std::string hostName;
  int port = 0;  // the listening port
  // The key the settings hold now; "" when requests need none.
  std::function<std::string()> accessKey;
  // Told of each request refused by the cross-site guard or, on a row that
  // takes uploads, by the key guard; may be empty.
  std::function<void(const UploadRefusal&)> refused{};
};

// True when path is matched by route.
bool routeMatches(const Route& route, std::string_view path);

// One handler for every request: the first row whose path matches, after its
// guards; a path no row matches gets 404 "404 page not found" (plain-text
// form) once the Host guard let it through.
http::Handler routeTable(std::vector<Route> routes, GuardContext context);

}  // namespace parlix
