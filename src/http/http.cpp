#include "http/http.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "platform/ascii.h"
#include "platform/local_time.h"

namespace parlix::http {
namespace {

// Decodes one query component: "+" is a blank, "%XX" a byte. nullopt when an
// escape is malformed.
std::optional<std::string> unescapeQueryComponent(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '+') {
      out.push_back(' ');
    } else if (c == '%') {
      if (i + 2 >= s.size()) return std::nullopt;
      int hi = ascii::hexDigitValue(s[i + 1]);
      int lo = ascii::hexDigitValue(s[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> Request::header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (ascii::equalsIgnoreCase(n, name)) return v;
  }
  return std::nullopt;
}

// Pairs are separated by "&"; a pair holding ";", or with a malformed escape
// in its key or value, is skipped, and so is an empty one. The key ends at
// the first "=" (a pair without one has the empty value).
std::optional<std::string> Request::queryValue(std::string_view key) const {
  std::string_view rest = query;
  while (!rest.empty()) {
    size_t amp = rest.find('&');
    std::string_view pair = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view{} : rest.substr(amp + 1);
    if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
    size_t eq = pair.find('=');
    auto k = unescapeQueryComponent(pair.substr(0, eq));
    if (!k) continue;
    auto v = unescapeQueryComponent(eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1));
    if (!v) continue;
    if (*k == key) return v;
  }
  return std::nullopt;
}

// Spelled out by hand: strftime would follow the process's locale.
std::string httpDate(std::time_t now) {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::tm tm = utcTime(now);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tm.tm_wday], tm.tm_mday,
                kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

Response plainError(int status, std::string_view message) {
  Response r;
  r.status = status;
  r.headers = {{"Content-Type", "text/plain; charset=utf-8"}, {"X-Content-Type-Options", "nosniff"}};
  r.body = std::string(message) + "\n";
  return r;
}

Response notFound() { return plainError(404, "404 page not found"); }

}  // namespace parlix::http
