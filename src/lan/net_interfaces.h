#pragma once
// The host's network interfaces with their addresses, as the LAN address
// choice needs them. The choice reads them through InterfaceSource, so that
// tests can feed their own list.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/error.h"

namespace parlix {

// An IP address in network byte order: 4 bytes (IPv4) or 16 bytes (IPv6).
using IpBytes = std::vector<uint8_t>;

struct NetInterface {
  std::string name;
  bool up = false;
  bool loopback = false;
  // The kernel reports the device as wireless.
  bool wireless = false;
  // The kernel reports no hardware behind the device (a bridge, tunnel or
  // veth pair has no /sys/class/net/NAME/device).
  bool virtualDevice = false;
  // Addresses in the order the system lists them.
  std::vector<IpBytes> addresses;
  // Set when the interface's addresses could not be listed.
  Status addressError;
};

class InterfaceSource {
 public:
  virtual ~InterfaceSource() = default;
  // The interfaces in the order the system lists them.
  virtual Result<std::vector<NetInterface>> list() = 0;
};

// The host's interfaces. Linux: from getifaddrs; a device counts as wireless
// when /sys/class/net/NAME/wireless or /sys/class/net/NAME/phy80211 exists,
// as virtual when /sys/class/net/NAME exists without a device link.
// Windows: from GetAdaptersAddresses, through interfacesFromAdapters
// (adapter_interfaces.h).
std::shared_ptr<InterfaceSource> systemInterfaceSource();

}  // namespace parlix
