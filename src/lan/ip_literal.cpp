/*
 * Parses IPv4 and IPv6 literals into bytes in network order and tests them. parseIpLiteral sends
 * text with a colon to parseIpv6 and everything else to parseIpv4. parseIpv6 uses hexWord for each
 * group and parseIpv4 for a dotted tail. unmappedIp strips the ::ffff: prefix, so isLoopbackIp
 * treats mapped and plain IPv4 alike.
 */
#include "lan/ip_literal.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

namespace parlix {
namespace {

std::optional<IpBytes> parseIpv4(std::string_view text) {
  IpBytes out;
  size_t i = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (i >= text.size() || text[i] != '.') return std::nullopt;
      ++i;
    }
    const size_t start = i;
    unsigned value = 0;
    // At most three digits are read per part, so "1234" stops after 123 and then fails the dot or
    // end check; the cap also keeps value small.
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i - start < 3) {
      value = value * 10 + static_cast<unsigned>(text[i] - '0');
      ++i;
    }
    const size_t digits = i - start;
    // Rejects an empty part, a value above 255 and a leading zero such as "01"; a lone "0" passes.
    if (digits == 0 || value > 255 || (digits > 1 && text[start] == '0')) return std::nullopt;
    out.push_back(static_cast<uint8_t>(value));
  }
  if (i != text.size()) return std::nullopt;
  return out;
}

std::optional<uint16_t> hexWord(std::string_view group) {
  if (group.empty() || group.size() > 4) return std::nullopt;
  unsigned value = 0;
  for (const char c : group) {
    unsigned digit = 0;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
    value = value * 16 + digit;
  }
  return static_cast<uint16_t>(value);
}

// Groups of up to four hex digits between colons, one "::" at most standing
// for the zero groups left out, and an IPv4 address in place of the last two.
std::optional<IpBytes> parseIpv6(std::string_view text) {
  std::vector<uint16_t> words;
  std::optional<size_t> gapAt;  // where "::" stands, in words
  size_t i = 0;
  if (text.starts_with("::")) {
    gapAt = 0;
    i = 2;
  } else if (text.starts_with(":")) {
    return std::nullopt;
  }
  while (i < text.size() && words.size() <= 8) {
    size_t end = text.find(':', i);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view group = text.substr(i, end - i);
    if (group.find('.') != std::string_view::npos) {
      std::optional<IpBytes> v4 = parseIpv4(group);
      if (end != text.size() || !v4) return std::nullopt;
      words.push_back(static_cast<uint16_t>(((*v4)[0] << 8U) | (*v4)[1]));
      words.push_back(static_cast<uint16_t>(((*v4)[2] << 8U) | (*v4)[3]));
      break;
    }
    std::optional<uint16_t> word = hexWord(group);
    if (!word) return std::nullopt;
    words.push_back(*word);
    if (end == text.size()) break;
    // A colon right after the separating one marks the gap; a second gap is rejected.
    if (end + 1 < text.size() && text[end + 1] == ':') {
      if (gapAt) return std::nullopt;
      gapAt = words.size();
      i = end + 2;
    } else {
      i = end + 1;
      if (i == text.size()) return std::nullopt;  // a single ":" at the end
    }
  }
  // A gap must stand for at least one zero word, so seven words is the most allowed with one, and
  // exactly eight without. For "fe80::1" the words are fe80 and 1 with the gap at 1, and six zeros
  // are inserted between them.
  if (gapAt ? words.size() > 7 : words.size() != 8) return std::nullopt;
  if (gapAt) words.insert(words.begin() + static_cast<std::ptrdiff_t>(*gapAt), 8 - words.size(), 0);
  IpBytes out;
  for (const uint16_t w : words) {
    out.push_back(static_cast<uint8_t>(w >> 8U));
    out.push_back(static_cast<uint8_t>(w & 0xFFU));
  }
  return out;
}

}  // namespace

std::optional<IpBytes> parseIpLiteral(std::string_view text) {
  if (text.find(':') != std::string_view::npos) return parseIpv6(text);
  return parseIpv4(text);
}

IpBytes unmappedIp(const IpBytes& ip) {
  static constexpr std::array<uint8_t, 12> kMapped = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (ip.size() == 16 && std::equal(kMapped.begin(), kMapped.end(), ip.begin())) return {ip.begin() + 12, ip.end()};
  return ip;
}

bool isLoopbackIp(const IpBytes& ip) {
  const IpBytes a = unmappedIp(ip);
  if (a.size() == 4) return a[0] == 127;
  if (a.size() != 16) return false;
  // ::1 is fifteen zero bytes followed by a 1.
  return std::all_of(a.begin(), a.end() - 1, [](uint8_t b) { return b == 0; }) && a.back() == 1;
}

}  // namespace parlix
