/*
 * Turns the interface list into ranked private IPv4 candidates and picks one to advertise.
 * lanAddresses reads the source once and drops interfaces that are down, loopback or whose
 * addresses failed to list. It turns each remaining address into dotted text, scores it with
 * privatePriority plus a wireless bonus, and sorts the result. pickLanAddress and chooseLanAddress
 * only select from that sorted list, so the first match they return is the best-ranked one.
 */
#include "lan/address.h"

#include <algorithm>
#include <optional>

#include "platform/ascii.h"

namespace parlix {
namespace {

// The IPv4 form of an address in dotted decimal, for a 4-byte address or an
// IPv4-mapped IPv6 address (::ffff:a.b.c.d); nullopt for any other.
std::optional<std::string> ipv4Text(const IpBytes& ip) {
  const uint8_t* v4 = nullptr;
  if (ip.size() == 4) {
    v4 = ip.data();
  } else if (ip.size() == 16 && std::all_of(ip.begin(), ip.begin() + 10, [](uint8_t b) { return b == 0; }) &&
             ip[10] == 0xff && ip[11] == 0xff) {
    v4 = ip.data() + 12;
  } else {
    return std::nullopt;
  }
  return std::to_string(v4[0]) + "." + std::to_string(v4[1]) + "." + std::to_string(v4[2]) + "." +
         std::to_string(v4[3]);
}

// 3 for 192.168/16, 2 for 10/8, 1 for 172.16/12, 0 (no candidate) otherwise.
int privatePriority(const std::string& ip) {
  if (ip.starts_with("192.168.")) return 3;
  if (ip.starts_with("10.")) return 2;
  if (ip.starts_with("172.")) {
    size_t end = ip.find('.', 4);
    std::string second = ip.substr(4, end == std::string::npos ? std::string::npos : end - 4);
    if (!second.empty() && second.size() <= 3 &&
        std::all_of(second.begin(), second.end(), [](unsigned char c) { return c >= '0' && c <= '9'; })) {
      int n = std::stoi(second);
      if (n >= 16 && n <= 31) return 1;
    }
  }
  return 0;
}

bool nameSaysWireless(std::string_view name) {
  const std::string lower = ascii::toLower(name);
  for (const char* word : {"wi-fi", "wifi", "wlan", "wireless"}) {
    if (lower.find(word) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

bool nameSaysVirtual(std::string_view name) {
  const std::string lower = ascii::toLower(name);
  for (const char* prefix :
       {"docker", "br-", "veth", "virbr", "vmnet", "vboxnet", "tun", "tap", "wg", "tailscale", "zt"}) {
    if (lower.starts_with(prefix)) return true;
  }
  return false;
}

Result<std::vector<LanAddress>> lanAddresses(InterfaceSource& source) {
  auto interfaces = source.list();
  if (!interfaces) return interfaces.error();

  std::vector<LanAddress> out;
  for (const NetInterface& iface : *interfaces) {
    if (!iface.up || iface.loopback || !iface.addressError.ok()) continue;
    const bool wireless = iface.wireless || nameSaysWireless(iface.name);
    const bool virtualAdapter = iface.virtualDevice || nameSaysVirtual(iface.name);
    for (const IpBytes& ip : iface.addresses) {
      auto text = ipv4Text(ip);
      if (!text) continue;
      int priority = privatePriority(*text);
      if (priority == 0) continue;
      // The bonus of 10 outweighs any address class: a wireless 10.x address (12) ranks above a
      // wired 192.168.x one (3).
      if (wireless) priority += 10;
      out.push_back(LanAddress{std::move(*text), iface.name, wireless, virtualAdapter, priority});
    }
  }
  // Stable, so that equal ranks keep the system's order.
  std::stable_sort(out.begin(), out.end(), [](const LanAddress& a, const LanAddress& b) {
    // Physical adapters come first whatever their priority; within each group the higher priority
    // wins.
    if (a.virtualAdapter != b.virtualAdapter) return !a.virtualAdapter;
    return a.priority > b.priority;
  });
  return out;
}

Result<LanAddress> pickLanAddress(InterfaceSource& source, std::string_view preferred) {
  auto all = lanAddresses(source);
  if (!all) return all.error();
  if (all->empty()) return Error("no LAN IP address found");
  if (!preferred.empty()) {
    // Addresses are matched over the whole list before interface names; because the list is
    // sorted, a name match yields that interface's best address.
    for (const LanAddress& a : *all) {
      if (a.ip == preferred) return a;
    }
    for (const LanAddress& a : *all) {
      if (a.interfaceName == preferred) return a;
    }
  }
  return all->front();
}

Result<std::string> chooseLanAddress(InterfaceSource& source) {
  auto picked = pickLanAddress(source);
  if (!picked) return picked.error();
  return picked->ip;
}

}  // namespace parlix
