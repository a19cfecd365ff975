#pragma once
// The choice of the address the phone is sent to.

#include <string>

#include "platform/error.h"
#include "server/net_interfaces.h"

namespace parlix {

// The first private IPv4 address of the highest priority among the
// interfaces that are up and not loopback: 192.168/16 before 10/8 before
// 172.16/12, each ahead by 10 on a wireless interface (the kernel says so,
// or the name holds "wi-fi", "wifi", "wlan" or "wireless" in any case).
// IPv4-mapped IPv6 addresses count as IPv4. Fails with the source's error,
// or with "no LAN IP address found".
Result<std::string> chooseLanAddress(InterfaceSource& source);

}  // namespace parlix
