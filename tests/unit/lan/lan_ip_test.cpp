// The LAN address choice over fed interface lists.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include "lan/address.h"
#include "lan/net_interfaces.h"
#include "support/fed_interfaces.h"

namespace parlix {
namespace {

// A colon anywhere in the text selects IPv6 (16 bytes), otherwise IPv4 (4 bytes), parsed with
// inet_pton. A bad literal fails the test through EXPECT but still returns the zero-filled buffer.
IpBytes ip(const char* text) {
  if (std::string_view(text).find(':') != std::string_view::npos) {
    IpBytes b(16);
    EXPECT_EQ(inet_pton(AF_INET6, text, b.data()), 1) << text;
    return b;
  }
  IpBytes b(4);
  EXPECT_EQ(inet_pton(AF_INET, text, b.data()), 1) << text;
  return b;
}

// Builds an interface that is up. The other flags keep NetInterface's defaults unless one of the
// wrappers below sets them.
NetInterface iface(std::string name, std::vector<const char*> addrs) {
  NetInterface i;
  i.name = std::move(name);
  i.up = true;
  for (const char* a : addrs) i.addresses.push_back(ip(a));
  return i;
}

// Each wrapper takes the interface by value and returns the changed copy, so wrappers nest, as in
// down(iface(...)).
NetInterface down(NetInterface i) {
  i.up = false;
  return i;
}
NetInterface loopback(NetInterface i) {
  i.loopback = true;
  return i;
}
NetInterface kernelWireless(NetInterface i) {
  i.wireless = true;
  return i;
}
NetInterface unlistable(NetInterface i) {
  // The addresses stay filled in, so the skip case shows that an interface with a listing error is
  // passed over even when it holds a usable address.
  i.addressError = Error("address listing failed");
  return i;
}

using test::FedInterfaces;

// The message chooseLanAddress gives when no address qualifies. Cases put it in the same column as
// an expected address.
constexpr const char* kNone = "no LAN IP address found";

TEST(LanIPTest, ChoosesTheBestPrivateAddress) {
  struct Case {
    const char* name;
    std::vector<NetInterface> interfaces;
    const char* want;  // the address, or the error text
  };
  const Case cases[] = {
      {"wireless 10 beats wired 192.168",
       {iface("Ethernet", {"192.168.1.10"}), iface("Wi-Fi", {"10.0.0.5"})},
       "10.0.0.5"},
      {"192.168 beats 172.16-31 on wired",
       {iface("Ethernet", {"192.168.1.2"}), iface("vEthernet (WSL)", {"172.20.0.1"})},
       "192.168.1.2"},
      {"equal priority: first interface wins",
       {iface("wlan0", {"192.168.1.5"}), iface("wlan1", {"192.168.0.7"})},
       "192.168.1.5"},
      {"equal priority: first address wins", {iface("eth0", {"10.1.1.1", "10.2.2.2"})}, "10.1.1.1"},
      {"name test ignores case", {iface("Ethernet", {"192.168.1.1"}), iface("WLAN 2", {"172.16.0.9"})}, "172.16.0.9"},
      {"every wireless word counts",
       {iface("eth", {"192.168.9.9"}), iface("my wireless", {"10.0.0.1"}), iface("WiFi", {"192.168.3.3"})},
       "192.168.3.3"},
      {"kernel says wireless",
       {iface("eth0", {"192.168.1.3"}), kernelWireless(iface("wlp2s0", {"10.0.0.2"}))},
       "10.0.0.2"},
      {"172 outside 16-31 and link-local never qualify",
       {iface("Wi-Fi", {"172.15.0.1", "172.32.0.1", "169.254.10.20"})},
       kNone},
      {"172.16 and 172.31 are the bounds",
       {iface("a", {"172.31.255.254"}), iface("b", {"172.16.0.1"})},
       "172.31.255.254"},
      {"public addresses never qualify", {iface("Wi-Fi", {"8.8.8.8", "172.1.2.3", "11.0.0.1"})}, kNone},
      {"down interface skipped", {down(iface("Wi-Fi", {"192.168.1.1"})), iface("eth0", {"10.0.0.1"})}, "10.0.0.1"},
      {"loopback skipped", {loopback(iface("lo", {"127.0.0.1", "192.168.5.5"}))}, kNone},
      {"interface whose addresses cannot be listed is skipped",
       {unlistable(iface("Wi-Fi", {"192.168.1.1"})), iface("eth0", {"10.0.0.1"})},
       "10.0.0.1"},
      {"IPv4-mapped address counts as IPv4",
       {iface("eth0", {"fe80::1", "2001:db8::1", "::ffff:192.168.1.9"})},
       "192.168.1.9"},
      {"other IPv6 ignored, IPv4-compatible too", {iface("Wi-Fi", {"::192.168.1.1", "fd00::1"})}, kNone},
      {"no interfaces", {}, kNone},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FedInterfaces source(c.interfaces);
    auto got = chooseLanAddress(source);
    // Success and failure are folded into one string, so want can hold either the address or the
    // error text.
    EXPECT_EQ(got ? *got : got.error().message(), c.want);
  }
}

// Sets the kernel's virtual flag, for names that match none of the virtual name prefixes.
NetInterface kernelVirtual(NetInterface i) {
  i.virtualDevice = true;
  return i;
}

std::string ranked(const std::vector<LanAddress>& list) {
  std::string out;
  // Joins name=ip pairs with single spaces. An empty list gives "", which the "nothing private"
  // case expects.
  for (const LanAddress& a : list) out += (out.empty() ? "" : " ") + a.interfaceName + "=" + a.ip;
  return out;
}

TEST(LanIPTest, RanksPhysicalAdaptersBeforeVirtualOnes) {
  struct Case {
    const char* name;
    std::vector<NetInterface> interfaces;
    const char* want;  // every candidate, best first
  };
  // A virtual adapter sinks below every physical one, whatever its address range. Virtual names
  // are matched by prefix in any case, as with VETH9. Equal-ranked candidates keep their listing
  // order.
  const Case cases[] = {
      {"docker bridge listed first loses to wired",
       {iface("docker0", {"172.17.0.1"}), iface("eth0", {"10.0.0.4"})},
       "eth0=10.0.0.4 docker0=172.17.0.1"},
      {"a virtual 192.168 loses to a physical 172.16",
       {iface("virbr0", {"192.168.122.1"}), iface("enp3s0", {"172.16.5.5"})},
       "enp3s0=172.16.5.5 virbr0=192.168.122.1"},
      {"every virtual prefix, any case",
       {iface("br-1a2b", {"192.168.1.1"}), iface("VETH9", {"192.168.1.2"}), iface("vmnet8", {"192.168.1.3"}),
        iface("vboxnet0", {"192.168.1.4"}), iface("tun0", {"192.168.1.5"}), iface("tap1", {"192.168.1.6"}),
        iface("wg0", {"192.168.1.7"}), iface("tailscale0", {"192.168.1.8"}), iface("zt7x", {"192.168.1.9"}),
        iface("eth1", {"10.9.9.9"})},
       "eth1=10.9.9.9 br-1a2b=192.168.1.1 VETH9=192.168.1.2 vmnet8=192.168.1.3 vboxnet0=192.168.1.4 "
       "tun0=192.168.1.5 tap1=192.168.1.6 wg0=192.168.1.7 tailscale0=192.168.1.8 zt7x=192.168.1.9"},
      {"the kernel's hint makes an ordinary name virtual",
       {kernelVirtual(iface("lan-bridge", {"192.168.50.1"})), iface("eno1", {"10.1.1.1"})},
       "eno1=10.1.1.1 lan-bridge=192.168.50.1"},
      {"wireless still wins among physical adapters",
       {iface("eth0", {"192.168.1.2"}), iface("wlan0", {"10.0.0.9"}), iface("docker0", {"172.17.0.1"})},
       "wlan0=10.0.0.9 eth0=192.168.1.2 docker0=172.17.0.1"},
      {"a VPN tunnel listed first loses to a physical adapter",
       {iface("tun0", {"192.168.8.2"}), iface("enp0s31f6", {"172.20.0.3"})},
       "enp0s31f6=172.20.0.3 tun0=192.168.8.2"},
      {"several addresses keep their order at equal rank",
       {iface("eth0", {"192.168.1.2", "192.168.1.3", "10.0.0.1"})},
       "eth0=192.168.1.2 eth0=192.168.1.3 eth0=10.0.0.1"},
      {"only virtual adapters: still candidates", {iface("docker0", {"172.17.0.1"})}, "docker0=172.17.0.1"},
      {"nothing private", {iface("eth0", {"8.8.8.8"})}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FedInterfaces source(c.interfaces);
    // lanAddresses returns every candidate, best first. When nothing qualifies it still succeeds
    // with an empty list, where chooseLanAddress would fail.
    auto got = lanAddresses(source);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(ranked(*got), c.want);
  }
}

TEST(LanIPTest, PreferenceByAddressOrInterfaceName) {
  FedInterfaces source(std::vector<NetInterface>{
      iface("wlan0", {"192.168.1.5"}),
      iface("eth0", {"10.0.0.2", "192.168.9.9"}),
      iface("docker0", {"172.17.0.1"}),
  });
  struct Case {
    const char* preferred;
    const char* want;
  };
  const Case cases[] = {
      {"", "wlan0=192.168.1.5"},
      {"eth0", "eth0=192.168.9.9"},           // the interface's best address
      {"10.0.0.2", "eth0=10.0.0.2"},          // an exact address
      {"docker0", "docker0=172.17.0.1"},      // a virtual adapter when asked for
      {"wlan1", "wlan0=192.168.1.5"},         // gone: the best one
      {"192.168.200.1", "wlan0=192.168.1.5"}  // not an address of ours: the best one
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.preferred);
    auto got = pickLanAddress(source, c.preferred);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(got->interfaceName + "=" + got->ip, c.want);
  }
  // With no private address at all, naming an existing interface does not help: the call fails
  // with the usual message.
  FedInterfaces none(std::vector<NetInterface>{iface("eth0", {"8.8.8.8"})});
  auto got = pickLanAddress(none, "eth0");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), kNone);
}

TEST(LanIPTest, ListingErrorIsReturnedUnchanged) {
  // A listing failure from the source is passed through. It keeps its errno meaning, so is()
  // matches permission_denied, and the text keeps the call name as prefix.
  FedInterfaces source(Error::fromErrno(EACCES, "getifaddrs"));
  auto got = chooseLanAddress(source);
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().is(std::errc::permission_denied));
  EXPECT_EQ(got.error().message(), "getifaddrs: Permission denied");
}

// Runs against the real system source and expects an interface named "lo" that is flagged loopback
// and neither wireless nor virtual.
TEST(LanIPTest, SystemSourceListsTheLoopbackInterface) {
  auto list = systemInterfaceSource()->list();
  ASSERT_TRUE(list) << list.error().message();
  auto lo = std::find_if(list->begin(), list->end(), [](const NetInterface& i) { return i.name == "lo"; });
  ASSERT_NE(lo, list->end());
  EXPECT_TRUE(lo->loopback);
  EXPECT_FALSE(lo->wireless);
  EXPECT_FALSE(lo->virtualDevice);
}

}  // namespace
}  // namespace parlix
