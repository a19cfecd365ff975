#include "server/request_origin.h"

#include <charconv>
#include <cstdint>
#include <optional>
#include <utility>

#include "platform/ascii.h"

namespace parlix {
namespace {

struct HostPort {
  std::string_view name;
  std::optional<int> port;  // nullopt when none was given
  bool valid = true;
};

// "name" or "name:port"; a port that is not a decimal number makes it invalid.
HostPort splitHost(std::string_view host) {
  HostPort out;
  const size_t colon = host.rfind(':');
  if (colon == std::string_view::npos) {
    out.name = host;
    return out;
  }
  out.name = host.substr(0, colon);
  const std::string_view digits = host.substr(colon + 1);
  int port = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
  if (digits.empty() || ec != std::errc{} || end != digits.data() + digits.size()) {
    out.valid = false;
    return out;
  }
  out.port = port;
  return out;
}

std::optional<std::string> dottedIpv4(const IpBytes& ip) {
  const uint8_t* b = nullptr;
  if (ip.size() == 4) {
    b = ip.data();
  } else if (ip.size() == 16) {
    for (size_t i = 0; i < 10; ++i) {
      if (ip[i] != 0) return std::nullopt;
    }
    if (ip[10] != 0xff || ip[11] != 0xff) return std::nullopt;
    b = ip.data() + 12;
  } else {
    return std::nullopt;
  }
  return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." + std::to_string(b[3]);
}

}  // namespace

LocalNames localNames(InterfaceSource& source, std::string hostName) {
  LocalNames names;
  names.addresses.emplace_back("127.0.0.1");
  if (Result<std::vector<NetInterface>> list = source.list()) {
    for (const NetInterface& i : *list) {
      for (const IpBytes& ip : i.addresses) {
        if (std::optional<std::string> dotted = dottedIpv4(ip)) names.addresses.push_back(std::move(*dotted));
      }
    }
  }
  names.hostName = std::move(hostName);
  return names;
}

bool isLocalHost(std::string_view host, const LocalNames& names) {
  const HostPort hp = splitHost(host);
  if (!hp.valid || hp.name.empty()) return false;
  for (const std::string& address : names.addresses) {
    if (hp.name == address) return true;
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
