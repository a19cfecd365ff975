#pragma once
// The choice of the address the phone is sent to.

#include <string>
#include <string_view>
#include <vector>

#include "lan/net_interfaces.h"
#include "platform/error.h"

namespace parlix {

// One address a phone on the local network may reach this computer at.
struct LanAddress {
  std::string ip;             // dotted decimal IPv4
  std::string interfaceName;  // the interface that holds it
  bool wireless = false;
  // A container bridge, VPN tunnel or virtual machine's network: phones can
  // rarely reach it.
  bool virtualAdapter = false;
  // 3 for 192.168/16, 2 for 10/8, 1 for 172.16/12, plus 10 when wireless.
  int priority = 0;

  bool operator==(const LanAddress&) const = default;
};

// True for the names of the virtual adapters that container engines, VPNs
// and virtual machines create (docker0, br-…, veth…, virbr…, vmnet…,
// vboxnet…, tun…, tap…, wg…, tailscale…, zt…), in any letter case.
bool nameSaysVirtual(std::string_view name);

// Every private IPv4 address of the interfaces that are up and not loopback,
// best first: physical adapters before virtual ones (by name, or because the
// kernel says so), then by priority (192.168/16 before 10/8 before 172.16/12,
// each ahead by 10 on a wireless interface: the kernel says so, or the name
// holds "wi-fi", "wifi", "wlan" or "wireless" in any case), then in the order
// the system lists them. IPv4-mapped IPv6 addresses count as IPv4. Fails with
// the source's error; an empty list is no error.
Result<std::vector<LanAddress>> lanAddresses(InterfaceSource& source);

// The address to advertise: among lanAddresses, the one whose address is
// preferred, else the best one of the interface named preferred, else the
// best one. Fails with the source's error, or with "no LAN IP address found".
Result<LanAddress> pickLanAddress(InterfaceSource& source, std::string_view preferred = {});

// The address pickLanAddress chooses without a preference.
Result<std::string> chooseLanAddress(InterfaceSource& source);

}  // namespace parlix
