/*
 * Maps each Windows adapter record to one NetInterface in the same order, copying its fields and
 * marking it virtual from its ifType or from words in its device description.
 */
#include "lan/adapter_interfaces.h"

#include "platform/ascii.h"

namespace parlix {

bool descriptionSaysVirtual(std::string_view description) {
  const std::string lower = ascii::toLower(description);
  for (const char* word :
       {"hyper-v", "virtualbox", "vmware", "virtual ethernet", "virtual adapter", "tap-windows", "tap-win32",
        "wireguard", "wintun", "virtual miniport", "vpn", "tunnel", "loopback adapter", "npcap"}) {
    if (lower.find(word) != std::string::npos) return true;
  }
  return false;
}

std::vector<NetInterface> interfacesFromAdapters(const std::vector<AdapterRecord>& adapters) {
  std::vector<NetInterface> out;
  out.reserve(adapters.size());
  for (const AdapterRecord& a : adapters) {
    NetInterface iface;
    iface.name = a.friendlyName;
    iface.up = a.up;
    iface.loopback = a.ifType == iftype::kLoopback;
    iface.wireless = a.ifType == iftype::kIeee80211;
    // Loopback is never also marked virtual, even when its description would match one of the
    // words.
    iface.virtualDevice =
        !iface.loopback && (a.ifType == iftype::kTunnel || a.ifType == iftype::kPpp ||
                            a.ifType == iftype::kPropVirtual || descriptionSaysVirtual(a.description));
    iface.addresses = a.addresses;
    out.push_back(std::move(iface));
  }
  return out;
}

}  // namespace parlix
