// The host's adapters from GetAdaptersAddresses (iphlpapi), in the order the
// system lists them.

#include "platform/win32_api.h"
// After winsock2.h and windows.h, which they need.
#include <iphlpapi.h>
#include <ws2tcpip.h>

#include <vector>

#include "lan/adapter_interfaces.h"
#include "lan/net_interfaces.h"

namespace parlix {
namespace {

// The buffer GetAdaptersAddresses is first offered; it says when it needs more.
constexpr ULONG kFirstBuffer = 16 * 1024;
// At most this many calls. Each ERROR_BUFFER_OVERFLOW answer writes the needed size into size, and
// the next pass resizes buf to it. A list that keeps growing past the last attempt ends with the
// overflow status, which becomes an error.
constexpr int kAttempts = 4;

// Copies one adapter's names, type and up state, and its unicast addresses as raw network-order
// bytes (4 for IPv4, 16 for IPv6). Addresses of any other family are skipped.
AdapterRecord recordOf(const IP_ADAPTER_ADDRESSES& a) {
  AdapterRecord r;
  // Without a friendly name, the adapter's own char name is used instead.
  r.friendlyName = a.FriendlyName != nullptr ? win32::fromWide(a.FriendlyName) : std::string(a.AdapterName);
  r.description = a.Description != nullptr ? win32::fromWide(a.Description) : std::string();
  r.ifType = a.IfType;
  // Any operational state other than up, such as dormant or testing, counts as not up.
  r.up = a.OperStatus == IfOperStatusUp;
  for (const IP_ADAPTER_UNICAST_ADDRESS* u = a.FirstUnicastAddress; u != nullptr; u = u->Next) {
    const sockaddr* sa = u->Address.lpSockaddr;
    if (sa == nullptr) continue;
    if (sa->sa_family == AF_INET) {
      const auto* b = reinterpret_cast<const uint8_t*>(&reinterpret_cast<const sockaddr_in*>(sa)->sin_addr);
      r.addresses.emplace_back(b, b + 4);
    } else if (sa->sa_family == AF_INET6) {
      const auto* b = reinterpret_cast<const uint8_t*>(&reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr);
      r.addresses.emplace_back(b, b + 16);
    }
  }
  return r;
}

class SystemInterfaceSource final : public InterfaceSource {
 public:
  Result<std::vector<NetInterface>> list() override {
    // Anycast, multicast and DNS server entries are left out, so every listed address is a unicast
    // one.
    constexpr ULONG kFlags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
    ULONG size = kFirstBuffer;
    std::vector<std::byte> buf;
    ULONG status = ERROR_BUFFER_OVERFLOW;
    for (int i = 0; i < kAttempts && status == ERROR_BUFFER_OVERFLOW; ++i) {
      buf.resize(size);
      // size is both in and out: on overflow the call sets it to the bytes it needs.
      status = ::GetAdaptersAddresses(AF_UNSPEC, kFlags, nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data()),
                                      &size);
    }
    std::vector<AdapterRecord> records;
    // A host with no adapters gives an empty list, not an error.
    if (status == ERROR_NO_DATA) return interfacesFromAdapters(records);
    if (status != ERROR_SUCCESS) return win32::errorFrom(status, "GetAdaptersAddresses");
    // The adapters form a linked list inside buf, so buf must outlive this loop's copies.
    for (const auto* a = reinterpret_cast<const IP_ADAPTER_ADDRESSES*>(buf.data()); a != nullptr; a = a->Next) {
      records.push_back(recordOf(*a));
    }
    return interfacesFromAdapters(records);
  }
};

}  // namespace

// Each call makes a new source, and the source keeps no state between list calls.
std::shared_ptr<InterfaceSource> systemInterfaceSource() { return std::make_shared<SystemInterfaceSource>(); }

}  // namespace parlix
