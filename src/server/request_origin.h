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
  // The addresses of its interfaces (IPv4-mapped IPv6 ones as IPv4). The
  // loopback addresses are this machine's whether listed or not.
  std::vector<IpBytes> addresses;
  // Its host name; also accepted with ".local" after it, in any letter case.
  std::string hostName;
};

// The addresses of every interface of source and the host name given.
// Interfaces that cannot be listed add nothing.
LocalNames localNames(InterfaceSource& source, std::string hostName);

// True when host (a Host header's value: a name or an IP literal, IPv6 in
// brackets, optionally ":port") names this machine: an address literal of
// loopback (127.0.0.0/8, ::1, and ::ffff:127.x.y.z) or of one of its
// interfaces, "localhost", or its host name with or without ".local",
// letters in any case. Any other name is refused, whatever it resolves to:
// a name is what DNS rebinding turns against this machine, an address
// literal is not.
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
