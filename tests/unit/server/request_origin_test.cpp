/*
 * Checks which Host values name this machine and which POST requests count as cross-site, against
 * names built from fed network interfaces. The `names()` helper feeds an IPv4 address and an
 * IPv4-mapped IPv6 address on wlan0, a link-local IPv6 address on eth0, and the host name "MyPC".
 * `localNames` turns these into a `LocalNames`, which `isLocalHost`, `isCrossSite` and
 * `hostAllowed` read. `isLocalHost` is the base of the other two checks: `isCrossSite` also
 * compares the Origin header with the Host header and the server port, and `hostAllowed` applies
 * it to the Host header alone.
 */
#include "server/request_origin.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fed_interfaces.h"

namespace parlix {
namespace {

LocalNames names() {
  test::FedInterfaces source(std::vector<NetInterface>{
      test::upInterface("wlan0", {{192, 168, 77, 1}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 10, 0, 0, 5}}),
      test::upInterface("eth0", {{0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}}),
  });
  return localNames(source, "MyPC");
}

TEST(LocalNames, HoldTheInterfaceAddressesAndLoopback) {
  const LocalNames n = names();
  // The mapped address comes back as its four IPv4 bytes, and the order follows the interfaces. No
  // loopback address is added to the list.
  EXPECT_EQ(
      n.addresses,
      (std::vector<IpBytes>{{192, 168, 77, 1}, {10, 0, 0, 5}, {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}}));
  EXPECT_EQ(n.hostName, "MyPC");

  // A failing interface source gives an empty list, not an error. Loopback literals are still
  // accepted, because `isLocalHost` checks them apart from the list.
  test::FedInterfaces failing(Error("no interfaces"));
  const LocalNames none = localNames(failing, "");
  EXPECT_TRUE(none.addresses.empty());
  // Loopback is this machine's all the same.
  EXPECT_TRUE(isLocalHost("127.0.0.1:80", none));
  EXPECT_TRUE(isLocalHost("[::1]:80", none));
}

TEST(IsLocalHost, AcceptsOnlyThisMachinesNames) {
  struct Case {
    const char* host;
    bool local;
  };
  const LocalNames n = names();
  // The host name matches in any case, with or without ".local", and a port, if present, must be
  // all digits. Names that only begin with a local name, and shortened, decimal, hex or
  // zero-padded IPv4 spellings, are refused. A bare "::1" passes, but a bracketed IPv4 address or
  // a zone suffix does not.
  for (const Case& c : std::vector<Case>{
           {"192.168.77.1:8080", true},
           {"192.168.77.1", true},
           {"10.0.0.5:1", true},
           {"127.0.0.1:50000", true},
           {"localhost:50000", true},
           {"LocalHost", true},
           {"mypc:50000", true},
           {"MYPC.local:50000", true},
           {"mypc.LOCAL", true},
           {"192.168.77.2:8080", false},
           {"evil.example:8080", false},
           {"mypc.evil.example", false},
           {"mypc.local.evil.example", false},
           {"localhost.evil.example", false},
           {"192.168.77.1.nip.io", false},
           {".local", false},
           {"", false},
           {":8080", false},
           {"192.168.77.1:80x", false},
           {"192.168.77.1:", false},
           // Any loopback literal, with or without port.
           {"127.0.0.2", true},
           {"127.1.2.3:8080", true},
           {"127.255.255.255", true},
           {"[::1]", true},
           {"[::1]:8080", true},
           {"::1", true},
           {"[0:0:0:0:0:0:0:1]:8080", true},
           {"[::ffff:127.0.0.1]:8080", true},
           {"[::ffff:7f00:2]", true},
           // This machine's own addresses as literals, IPv6 ones too.
           {"[fe80::1]:8080", true},
           {"[FE80:0::0001]", true},
           {"[::ffff:192.168.77.1]:8080", true},
           {"[::ffff:10.0.0.5]", true},
           // Literals of other machines, and spellings that are no literal.
           {"[::2]:8080", false},
           {"[fe80::2]", false},
           {"[::ffff:192.168.77.2]", false},
           {"0.0.0.0", false},
           {"[::]", false},
           {"128.0.0.1", false},
           {"127.1", false},
           {"2130706433", false},
           {"0x7f000001", false},
           {"0127.0.0.1", false},
           {"127.0.0.256", false},
           {"127.0.0.1.", false},
           {"[127.0.0.1]", false},
           {"[::1", false},
           {"[::1]x", false},
           {"[::1]:", false},
           {"[::1%25lo]", false},
           {"[localhost]", false},
           {"127.0.0.1.nip.io:8080", false},
           {"localhost.:8080", false},
       }) {
    EXPECT_EQ(isLocalHost(c.host, n), c.local) << c.host;
  }
  // Without a host name, only addresses and localhost count.
  EXPECT_FALSE(isLocalHost(".local", LocalNames{{}, ""}));
  EXPECT_FALSE(isLocalHost("x.local", LocalNames{{}, ""}));
}

// The method and path are fixed, so only the headers vary between cases.
http::Request request(const std::vector<std::pair<std::string, std::string>>& headers) {
  http::Request r;
  r.method = "POST";
  r.path = r.target = "/api/upload";
  r.headers = headers;
  return r;
}

TEST(IsCrossSite, OnlyTheServersOwnOriginMayPost) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> headers;
    bool crossSite;
  };
  const LocalNames n = names();
  const std::vector<Case> cases = {
      {"no Origin", {{"Host", "192.168.77.1:5000"}}, false},
      {"no Origin, foreign Host", {{"Host", "evil.example"}}, false},
      {"own origin", {{"Host", "192.168.77.1:5000"}, {"Origin", "http://192.168.77.1:5000"}}, false},
      {"loopback", {{"Host", "127.0.0.1:5000"}, {"Origin", "http://127.0.0.1:5000"}}, false},
      {"another loopback address", {{"Host", "127.0.0.2:5000"}, {"Origin", "http://127.0.0.2:5000"}}, false},
      {"IPv6 loopback", {{"Host", "[::1]:5000"}, {"Origin", "http://[::1]:5000"}}, false},
      {"IPv6 loopback at another port", {{"Host", "[::1]:6000"}, {"Origin", "http://[::1]:6000"}}, true},
      {"host name, any case", {{"Host", "mypc.local:5000"}, {"Origin", "http://MyPC.local:5000"}}, false},
      {"another site", {{"Host", "192.168.77.1:5000"}, {"Origin", "http://evil.example"}}, true},
      {"opaque origin", {{"Host", "192.168.77.1:5000"}, {"Origin", "null"}}, true},
      {"another port", {{"Host", "192.168.77.1:5000"}, {"Origin", "http://192.168.77.1:5001"}}, true},
      {"another scheme", {{"Host", "192.168.77.1:5000"}, {"Origin", "https://192.168.77.1:5000"}}, true},
      {"another address of ours", {{"Host", "192.168.77.1:5000"}, {"Origin", "http://10.0.0.5:5000"}}, true},
      {"Host at another port", {{"Host", "192.168.77.1:6000"}, {"Origin", "http://192.168.77.1:6000"}}, true},
      {"Host without port", {{"Host", "192.168.77.1"}, {"Origin", "http://192.168.77.1"}}, true},
      {"rebound name", {{"Host", "evil.example:5000"}, {"Origin", "http://evil.example:5000"}}, true},
      {"no Host", {{"Origin", "http://192.168.77.1:5000"}}, true},
      {"origin with a path", {{"Host", "192.168.77.1:5000"}, {"Origin", "http://192.168.77.1:5000/x"}}, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isCrossSite(request(c.headers), n, 5000), c.crossSite) << c.what;
  }
}

TEST(HostAllowed, ForeignHostsAreRefusedAndAMissingHostIsNot) {
  const LocalNames n = names();
  // A missing Host passes, the header name matches in any case ("host"), and a foreign name is
  // refused.
  EXPECT_TRUE(hostAllowed(request({}), n));
  EXPECT_TRUE(hostAllowed(request({{"host", "127.0.0.1:1"}}), n));
  EXPECT_FALSE(hostAllowed(request({{"Host", "attacker.example:1"}}), n));
}

}  // namespace
}  // namespace parlix
