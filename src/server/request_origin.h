#pragma once
// Who a request may come from. The server answers only under the names of
// this machine: a page of another site that a browser on the network has
// open can neither post files to it (its requests carry that site's Origin)
// nor reach it under a name of its own that resolves to this machine (DNS
// rebinding: the Host header then carries that name).

#include <string>
#include <string_view>
#include <vector>

#include "http/http.h"
#include "lan/net_interfaces.h"

namespace parlix {

// The names this machine answers under.
struct LocalNames {
  // Dotted IPv4 addresses of its interfaces (127.0.0.1 always among them).
  std::vector<std::string> addresses;
  // Its host name; also accepted with ".local" after it, in any letter case.
  std::string hostName;
};

// The addresses of every interface of source (IPv4, IPv4-mapped IPv6 as
// IPv4), plus 127.0.0.1, and the host name given. Interfaces that cannot be
// listed add nothing.
LocalNames localNames(InterfaceSource& source, std::string hostName);

// True when host (a Host header's value: a name, optionally ":port") names
// this machine: one of its addresses, "localhost", or its host name with or
// without ".local", letters in any case.
bool isLocalHost(std::string_view host, const LocalNames& names);

// True when the request may reach any route: it has no Host header (an
// HTTP/1.0 client) or one that isLocalHost.
bool hostAllowed(const http::Request& req, const LocalNames& names);

// True when the request is a browser's request from a page of another site:
// it has an Origin header, and that is not "http://" followed by its Host
// header (letters in any case), or that Host does not name this machine at
// port. A request without Origin (curl, a script, a same-origin post of some
// browsers) is not cross-site.
bool isCrossSite(const http::Request& req, const LocalNames& names, int port);

}  // namespace parlix
