/*
 * Tests how parseIpLiteral turns text into address bytes: 4 bytes for a dotted quad, 16 for IPv6,
 * and nullopt for anything that is not a literal in its strict form. It also tests isLoopbackIp
 * and unmappedIp on byte vectors. The v6 helper builds the expected 16-byte values from eight
 * 16-bit groups, so each expected value reads like the text it is compared with.
 */
#include "lan/ip_literal.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace parlix {
namespace {

// Each group is stored high byte first, which is network order. For example, v6({0xfe80, ...})
// begins 0xfe, 0x80. Eight groups give the 16 bytes of an IPv6 address.
IpBytes v6(std::vector<uint16_t> words) {
  IpBytes out;
  for (uint16_t w : words) {
    out.push_back(static_cast<uint8_t>(w >> 8U));
    out.push_back(static_cast<uint8_t>(w & 0xFFU));
  }
  return out;
}

TEST(ParseIpLiteral, ReadsTheTextFormsOfAddressesAndNothingElse) {
  struct Case {
    std::string text;
    std::optional<IpBytes> ip;
  };
  // Accepted forms include a "::" run at the start, middle or end, hex digits in either case, and
  // a dotted quad in the last 32 bits. Rejected forms include shorthand or whole-number IPv4, hex
  // or leading-zero octets, stray dots or spaces, a second "::", a wrong group count, a group over
  // four digits, a zone suffix and a trailing port.
  const std::vector<Case> cases = {
      {"192.168.1.20", IpBytes{192, 168, 1, 20}},
      {"0.0.0.0", IpBytes{0, 0, 0, 0}},
      {"255.255.255.255", IpBytes{255, 255, 255, 255}},
      {"::1", v6({0, 0, 0, 0, 0, 0, 0, 1})},
      {"::", v6({0, 0, 0, 0, 0, 0, 0, 0})},
      {"fe80::1", v6({0xfe80, 0, 0, 0, 0, 0, 0, 1})},
      {"1::", v6({1, 0, 0, 0, 0, 0, 0, 0})},
      {"1:2:3:4:5:6:7:8", v6({1, 2, 3, 4, 5, 6, 7, 8})},
      {"1:2:3:4:5:6::8", v6({1, 2, 3, 4, 5, 6, 0, 8})},
      {"ABCD:ef01::", v6({0xabcd, 0xef01, 0, 0, 0, 0, 0, 0})},
      {"::ffff:192.168.1.20", v6({0, 0, 0, 0, 0, 0xffff, 0xc0a8, 0x0114})},
      {"1:2:3:4:5:6:1.2.3.4", v6({1, 2, 3, 4, 5, 6, 0x0102, 0x0304})},
      // Not literals.
      {"", std::nullopt},
      {"127.1", std::nullopt},
      {"2130706433", std::nullopt},
      {"0x7f.0.0.1", std::nullopt},
      {"01.2.3.4", std::nullopt},
      {"1.2.3.256", std::nullopt},
      {"1.2.3.4.", std::nullopt},
      {"1.2.3.4.5", std::nullopt},
      {"1..3.4", std::nullopt},
      {" 1.2.3.4", std::nullopt},
      {":::", std::nullopt},
      {":1::", std::nullopt},
      {"1::2::3", std::nullopt},
      {"1::2:", std::nullopt},
      {"1:2:3:4:5:6:7", std::nullopt},
      {"1:2:3:4:5:6:7:8:9", std::nullopt},
      {"1:2:3:4:5:6:7::8", std::nullopt},
      {"12345::", std::nullopt},
      {"g::1", std::nullopt},
      {"::1%lo", std::nullopt},
      {"::1.2.3.4:5", std::nullopt},
      {"::256.1.1.1", std::nullopt},
  };
  for (const Case& c : cases) {
    // Comparing optionals compares presence and bytes together, so a rejected text must give
    // nullopt, not an empty vector.
    EXPECT_EQ(parseIpLiteral(c.text), c.ip) << c.text;
  }
}

TEST(ParseIpLiteral, LoopbackAndMappedAddresses) {
  EXPECT_TRUE(isLoopbackIp(IpBytes{127, 0, 0, 1}));
  EXPECT_TRUE(isLoopbackIp(IpBytes{127, 9, 8, 7}));
  EXPECT_TRUE(isLoopbackIp(v6({0, 0, 0, 0, 0, 0, 0, 1})));
  EXPECT_TRUE(isLoopbackIp(v6({0, 0, 0, 0, 0, 0xffff, 0x7f00, 2})));
  EXPECT_FALSE(isLoopbackIp(IpBytes{128, 0, 0, 1}));
  EXPECT_FALSE(isLoopbackIp(v6({0, 0, 0, 0, 0, 0, 0, 0})));
  EXPECT_FALSE(isLoopbackIp(v6({0, 0, 0, 0, 0, 0, 1, 1})));
  EXPECT_FALSE(isLoopbackIp(v6({0, 0, 0, 0, 0, 0, 0x7f00, 1})));  // IPv4-compatible, not mapped
  // A mapped address comes back as its 4 IPv4 bytes, and any other address comes back unchanged.
  EXPECT_EQ(unmappedIp(v6({0, 0, 0, 0, 0, 0xffff, 0x0a00, 5})), (IpBytes{10, 0, 0, 5}));
  EXPECT_EQ(unmappedIp(v6({0xfe80, 0, 0, 0, 0, 0, 0, 1})), v6({0xfe80, 0, 0, 0, 0, 0, 0, 1}));
}

}  // namespace
}  // namespace parlix
