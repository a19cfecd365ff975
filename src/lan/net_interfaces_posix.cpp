/*
 * Builds the Linux interface list from one getifaddrs snapshot, merging its per-address entries
 * into one NetInterface per name in first-seen order. The flags come from the first entry seen for
 * a name, and wireless and virtual status from sysfs paths under /sys/class/net. Addresses are
 * appended as raw network-order bytes: 4 for IPv4, 16 for IPv6.
 */
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "lan/net_interfaces.h"

namespace parlix {
namespace {

bool kernelSaysWireless(const std::string& name) {
  std::string base = "/sys/class/net/" + name;
  return ::access((base + "/wireless").c_str(), F_OK) == 0 || ::access((base + "/phy80211").c_str(), F_OK) == 0;
}

bool kernelSaysVirtual(const std::string& name) {
  std::string base = "/sys/class/net/" + name;
  // Without /sys/class/net/NAME the device is not called virtual, so a system without sysfs
  // reports no virtual devices.
  return ::access(base.c_str(), F_OK) == 0 && ::access((base + "/device").c_str(), F_OK) != 0;
}

class SystemInterfaceSource final : public InterfaceSource {
 public:
  Result<std::vector<NetInterface>> list() override {
    ifaddrs* head = nullptr;
    if (::getifaddrs(&head) != 0) return Error::fromErrno(errno, "getifaddrs");
    std::vector<NetInterface> out;
    // getifaddrs lists each link first (in the kernel's order), then the
    // IPv4 and the IPv6 addresses; an IPv4 address may carry a label such as
    // "eth0:1", which belongs to eth0.
    auto find = [&out](std::string_view name) {
      return std::find_if(out.begin(), out.end(), [&](const NetInterface& i) { return i.name == name; });
    };
    for (ifaddrs* a = head; a != nullptr; a = a->ifa_next) {
      std::string name = a->ifa_name != nullptr ? a->ifa_name : "";
      auto it = find(name);
      // The exact name is looked up first; only when that fails does a label like "eth0:1" fall
      // back to its base name. If the base is unknown too, the label becomes an interface of its
      // own.
      if (it == out.end() && name.find(':') != std::string::npos) it = find(name.substr(0, name.find(':')));
      if (it == out.end()) {
        NetInterface iface;
        iface.name = name;
        iface.up = (a->ifa_flags & IFF_UP) != 0;
        iface.loopback = (a->ifa_flags & IFF_LOOPBACK) != 0;
        iface.wireless = kernelSaysWireless(name);
        iface.virtualDevice = !iface.loopback && kernelSaysVirtual(name);
        out.push_back(std::move(iface));
        it = out.end() - 1;
      }
      // Entries without an address, or of another family, still create their interface but add no
      // address.
      if (a->ifa_addr == nullptr) continue;
      if (a->ifa_addr->sa_family == AF_INET) {
        const auto* sin = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
        const auto* b = reinterpret_cast<const uint8_t*>(&sin->sin_addr);
        it->addresses.emplace_back(b, b + 4);
      } else if (a->ifa_addr->sa_family == AF_INET6) {
        const auto* sin6 = reinterpret_cast<const sockaddr_in6*>(a->ifa_addr);
        const auto* b = reinterpret_cast<const uint8_t*>(&sin6->sin6_addr);
        it->addresses.emplace_back(b, b + 16);
      }
    }
    ::freeifaddrs(head);
    return out;
  }
};

}  // namespace

std::shared_ptr<InterfaceSource> systemInterfaceSource() { return std::make_shared<SystemInterfaceSource>(); }

}  // namespace parlix
