#pragma once
// IP addresses written as text, as they stand in a URL's host: what a Host
// header holds when a browser was sent to an address rather than a name.

#include <optional>
#include <string_view>

#include "lan/net_interfaces.h"

namespace parlix {

// The address that text spells (4 bytes for IPv4, 16 for IPv6), or nullopt.
// IPv4 is four decimal numbers 0..255 without leading zeros
// ("192.168.1.20"); text with a ":" is IPv6 in any of its text forms ("::1",
// "fe80::1", "::ffff:192.168.1.20"), without brackets and without a zone.
// The other spellings that some resolvers take for IPv4 ("127.1",
// "0x7f000001", "2130706433", "0127.0.0.1") are no literal here.
std::optional<IpBytes> parseIpLiteral(std::string_view text);

// The IPv4 address of an IPv4-mapped IPv6 address (::ffff:a.b.c.d); any
// other address as it is.
IpBytes unmappedIp(const IpBytes& ip);

// True for the loopback addresses: 127.0.0.0/8 and ::1.
bool isLoopbackIp(const IpBytes& ip);

}  // namespace parlix
