#pragma once
// Windows network adapters turned into the interface list that the LAN
// address choice ranks (net_interfaces.h), kept apart from the system call
// so that tests on every system feed their own adapters.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lan/net_interfaces.h"

namespace parlix {

// Interface types of the IANA ifType registry that GetAdaptersAddresses
// reports (IF_TYPE_* in ipifcons.h).
namespace iftype {
constexpr uint32_t kEthernet = 6;
constexpr uint32_t kPpp = 23;
constexpr uint32_t kLoopback = 24;
constexpr uint32_t kPropVirtual = 53;
constexpr uint32_t kIeee80211 = 71;
constexpr uint32_t kTunnel = 131;
}  // namespace iftype

// One adapter as GetAdaptersAddresses lists it, reduced to what the choice
// needs.
struct AdapterRecord {
  std::string friendlyName;  // the connection's name: "Wi-Fi", "Ethernet 2", "vEthernet (WSL)"
  std::string description;   // the device: "Intel(R) Wi-Fi 6 AX201 160MHz", "Hyper-V Virtual Ethernet Adapter"
  uint32_t ifType = 0;
  bool up = false;  // OperStatus is IfOperStatusUp
  // Unicast addresses in the order the system lists them.
  std::vector<IpBytes> addresses;
};

// The interfaces for adapters, in their order: named by the friendly name;
// loopback by type; wireless by type (IEEE 802.11; the name rule of the
// ranking covers adapters that report Ethernet); virtual for tunnel, PPP
// (VPN dial-ups) and software adapters, and for devices whose description
// names a virtual machine's, VPN's or TAP adapter (Hyper-V, VirtualBox,
// VMware, TAP-Windows, WireGuard, ...).
std::vector<NetInterface> interfacesFromAdapters(const std::vector<AdapterRecord>& adapters);

// True when an adapter's device description names a virtual adapter.
bool descriptionSaysVirtual(std::string_view description);

}  // namespace parlix
