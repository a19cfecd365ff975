#include "server/request_origin.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>
#include <utility>

#include "lan/ip_literal.h"
#include "platform/ascii.h"

namespace parlix {
namespace {

struct HostPort {
  std::string_view name;
  std::optional<int> port;  // nullopt when none was given
  bool bracketed = false;   // "[name]": an IPv6 literal
  bool valid = true;
};

// The port after a name; digits alone, else invalid.
void readPort(std::string_view digits, HostPort& out) {
  int port = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
  if (digits.empty() || ec != std::errc{} || end != digits.data() + digits.size()) {
    out.valid = false;
    return;
  }
  out.port = port;
}

// "name", "name:port", "[ipv6]" or "[ipv6]:port"; a port that is not a
// decimal number makes it invalid. A name with more than one ":" and no
// brackets is taken whole, as an IPv6 literal without a port.
HostPort splitHost(std::string_view host) {
  HostPort out;
  if (host.starts_with('[')) {
    const size_t close = host.find(']');
    if (close == std::string_view::npos) {
      out.valid = false;
      return out;
    }
    out.name = host.substr(1, close - 1);
    out.bracketed = true;
    const std::string_view rest = host.substr(close + 1);
    if (!rest.empty()) {
      if (rest[0] != ':') {
        out.valid = false;
        return out;
      }
      readPort(rest.substr(1), out);
    }
    return out;
  }
  const size_t colon = host.rfind(':');
  if (colon == std::string_view::npos || host.find(':') != colon) {
    out.name = host;
    return out;
  }
  out.name = host.substr(0, colon);
  readPort(host.substr(colon + 1), out);
  return out;
}

}  // namespace

LocalNames localNames(InterfaceSource& source, std::string hostName) {
  LocalNames names;
  if (Result<std::vector<NetInterface>> list = source.list()) {
    for (const NetInterface& i : *list) {
      for (const IpBytes& ip : i.addresses) names.addresses.push_back(unmappedIp(ip));
    }
  }
  names.hostName = std::move(hostName);
  return names;
}

bool isLocalHost(std::string_view host, const LocalNames& names) {
  const HostPort hp = splitHost(host);
  if (!hp.valid || hp.name.empty()) return false;
  const bool literal = hp.bracketed || hp.name.find(':') != std::string_view::npos ||
                       hp.name.find_first_not_of("0123456789.") == std::string_view::npos;
  if (literal) {
    // Only an IPv6 literal goes in brackets, and only a literal is all digits and dots.
    std::optional<IpBytes> ip = parseIpLiteral(hp.name);
    if (!ip || (hp.bracketed && ip->size() != 16)) return false;
    const IpBytes address = unmappedIp(*ip);
    return isLoopbackIp(address) ||
           std::find(names.addresses.begin(), names.addresses.end(), address) != names.addresses.end();
  }
  if (ascii::equalsIgnoreCase(hp.name, "localhost")) return true;
  if (names.hostName.empty()) return false;
  std::string_view name = hp.name;
  if (name.size() > 6 && ascii::equalsIgnoreCase(name.substr(name.size() - 6), ".local")) {
    name.remove_suffix(6);
  }
  return ascii::equalsIgnoreCase(name, names.hostName);
}

bool hostAllowed(const http::Request& req, const LocalNames& names) {
  const std::optional<std::string> host = req.header("Host");
  return !host || isLocalHost(*host, names);
}

bool isCrossSite(const http::Request& req, const LocalNames& names, int port) {
  const std::optional<std::string> origin = req.header("Origin");
  if (!origin) return false;
  const std::optional<std::string> host = req.header("Host");
  if (!host || !isLocalHost(*host, names) || splitHost(*host).port != port) return true;
  return !ascii::equalsIgnoreCase(*origin, "http://" + *host);
}

}  // namespace parlix
