// Windows adapter records turned into the interface list, and the address
// the ranking picks from it. Runs on every system: the records are fed.
#include "lan/adapter_interfaces.h"

#include <gtest/gtest.h>

#include "lan/address.h"
#include "support/fed_interfaces.h"

namespace parlix {
namespace {

// The record is brace-initialised by position, so the argument order must follow AdapterRecord's
// member order. up defaults to true, so only the state and ranking cases pass false.
AdapterRecord adapter(std::string name, std::string description, uint32_t type, std::vector<IpBytes> addresses,
                      bool up = true) {
  return AdapterRecord{std::move(name), std::move(description), type, up, std::move(addresses)};
}

// ::ffff:192.168.1.9
IpBytes mapped(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  // Builds the IPv4-mapped layout: ten zero bytes, two 0xff bytes, then the four IPv4 bytes, 16
  // bytes in all.
  return {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, a, b, c, d};
}

// The case list shows that the flags come from more than one field. The adapter renamed "Home" is
// wireless because of its 802.11 type. Several Ethernet-typed adapters are virtual even though
// they share a type with real network cards.
TEST(AdapterInterfaces, KindsComeFromTypeDescriptionAndName) {
  struct Case {
    AdapterRecord record;
    bool loopback;
    bool wireless;
    bool virtualDevice;
  };
  // Every case passes an empty address list, so only the kind flags and the name are in play here.
  const std::vector<Case> cases = {
      {adapter("Ethernet", "Realtek PCIe GbE Family Controller", iftype::kEthernet, {}), false, false, false},
      {adapter("Wi-Fi", "Intel(R) Wi-Fi 6 AX201 160MHz", iftype::kIeee80211, {}), false, true, false},
      // A wireless adapter renamed by the user is still wireless by its type.
      {adapter("Home", "Qualcomm Atheros QCA9377", iftype::kIeee80211, {}), false, true, false},
      {adapter("Loopback Pseudo-Interface 1", "Software Loopback Interface 1", iftype::kLoopback, {}), true, false,
       false},
      {adapter("vEthernet (WSL)", "Hyper-V Virtual Ethernet Adapter", iftype::kEthernet, {}), false, false, true},
      {adapter("Ethernet 2", "VirtualBox Host-Only Ethernet Adapter", iftype::kEthernet, {}), false, false, true},
      {adapter("VMware Network Adapter VMnet8", "VMware Virtual Ethernet Adapter for VMnet8", iftype::kEthernet, {}),
       false, false, true},
      {adapter("Ethernet 3", "TAP-Windows Adapter V9", iftype::kEthernet, {}), false, false, true},
      {adapter("wg0", "WireGuard Tunnel", iftype::kPropVirtual, {}), false, false, true},
      {adapter("Teredo", "Microsoft Teredo Tunneling Adapter", iftype::kTunnel, {}), false, false, true},
      {adapter("Office VPN", "WAN Miniport (IKEv2)", iftype::kPpp, {}), false, false, true},
  };
  std::vector<AdapterRecord> records;
  // The records are copied out in case order, so got[i] lines up with cases[i] only if conversion
  // keeps the input order.
  for (const Case& c : cases) records.push_back(c.record);
  const std::vector<NetInterface> got = interfacesFromAdapters(records);
  // ASSERT stops the test here if an adapter was dropped or added, before the loop indexes past
  // the end of either vector.
  ASSERT_EQ(got.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].record.friendlyName);
    EXPECT_EQ(got[i].name, cases[i].record.friendlyName);  // the order and the friendly name are kept
    // Every record in this test uses the default up=true, so every interface must come out up.
    EXPECT_TRUE(got[i].up);
    EXPECT_EQ(got[i].loopback, cases[i].loopback);
    EXPECT_EQ(got[i].wireless, cases[i].wireless);
    EXPECT_EQ(got[i].virtualDevice, cases[i].virtualDevice);
  }
}

TEST(AdapterInterfaces, StateAndAddressesCarryOverInOrder) {
  // The three forms are a plain IPv4 address, an IPv4-mapped one and an arbitrary 16-byte one. The
  // equality check below shows they are carried over byte for byte, with no unmapping or filtering
  // at conversion time.
  const std::vector<IpBytes> addresses = {{192, 168, 1, 5}, mapped(10, 0, 0, 7), IpBytes(16, 0x20)};
  const auto got =
      interfacesFromAdapters({adapter("Ethernet", "Intel(R) Ethernet", iftype::kEthernet, addresses, false)});
  ASSERT_EQ(got.size(), 1U);
  EXPECT_FALSE(got[0].up);
  EXPECT_EQ(got[0].addresses, addresses);
  // Adapter records carry their addresses directly, so the converted interface reports no
  // address-listing error.
  EXPECT_TRUE(got[0].addressError.ok());
}

// The ranking over fed adapters picks what it picks over Linux interfaces.
TEST(AdapterInterfaces, RankingPicksTheAddressAPhoneReaches) {
  // An empty chosen means chooseLanAddress must fail with its "no LAN IP address found" error.
  struct Case {
    std::string what;
    std::vector<AdapterRecord> adapters;
    std::string chosen;  // "" for no address
  };
  // In the fail case, the Wi-Fi adapter is down and loopback is excluded. The one remaining
  // adapter has only a 169.254 link-local address, which does not qualify, so no address is
  // chosen.
  const std::vector<Case> cases = {
      {"wireless by type beats a better wired range",
       {adapter("Ethernet", "Intel(R) Ethernet", iftype::kEthernet, {{192, 168, 1, 10}}),
        adapter("Wireless Network", "Intel(R) Wi-Fi 6", iftype::kIeee80211, {{10, 0, 0, 5}})},
       "10.0.0.5"},
      {"wireless by name when the adapter reports Ethernet (as under Wine)",
       {adapter("eth1", "Ethernet", iftype::kEthernet, {{192, 168, 2, 2}}),
        adapter("wlan0", "Ethernet", iftype::kEthernet, {{192, 168, 77, 1}})},
       "192.168.77.1"},
      {"Hyper-V's switch ranks below a physical adapter",
       {adapter("vEthernet (WSL)", "Hyper-V Virtual Ethernet Adapter", iftype::kEthernet, {{192, 168, 80, 1}}),
        adapter("Ethernet", "Realtek PCIe GbE", iftype::kEthernet, {{10, 1, 2, 3}})},
       "10.1.2.3"},
      {"a VPN tunnel ranks below a physical adapter",
       {adapter("Corp", "WireGuard Tunnel", iftype::kPropVirtual, {{192, 168, 200, 2}}),
        adapter("Wi-Fi", "Intel(R) Wi-Fi 6", iftype::kIeee80211, {{172, 16, 0, 9}})},
       "172.16.0.9"},
      {"a virtual adapter is still chosen when it is all there is",
       {adapter("VirtualBox Host-Only Network", "VirtualBox Host-Only Ethernet Adapter", iftype::kEthernet,
                {{192, 168, 56, 1}})},
       "192.168.56.1"},
      {"down adapters and loopback never count",
       {adapter("Wi-Fi", "Intel(R) Wi-Fi 6", iftype::kIeee80211, {{192, 168, 1, 4}}, false),
        adapter("Loopback Pseudo-Interface 1", "Software Loopback Interface 1", iftype::kLoopback, {{127, 0, 0, 1}}),
        adapter("Ethernet", "Intel(R) Ethernet", iftype::kEthernet, {{169, 254, 3, 3}})},
       ""},
      {"an IPv4-mapped address counts as IPv4",
       {adapter("Ethernet", "Intel(R) Ethernet", iftype::kEthernet, {IpBytes(16, 0x20), mapped(192, 168, 1, 9)})},
       "192.168.1.9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // FedInterfaces serves the converted list as an interface source, so the same chooseLanAddress
    // that runs over Linux interfaces ranks these adapters.
    test::FedInterfaces source(interfacesFromAdapters(c.adapters));
    Result<std::string> got = chooseLanAddress(source);
    if (c.chosen.empty()) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message(), "no LAN IP address found");
    } else {
      // Streaming the error message makes an unexpected failure show why no address was picked.
      ASSERT_TRUE(got) << got.error().message();
      EXPECT_EQ(*got, c.chosen);
    }
  }
}

}  // namespace
}  // namespace parlix
