// The access key's comparison and where a request may carry it.
#include "server/access_key.h"

#include <gtest/gtest.h>

namespace parlix {
namespace {

TEST(AccessKeyTest, MatchesOnlyTheWholeKey) {
  const std::string key = "0123456789abcdef0123456789abcdef";
  const struct {
    std::string given;
    bool matches;
  } cases[] = {
      {key, true},
      {"", false},
      {key.substr(0, 31), false},
      {key + "0", false},
      {"1123456789abcdef0123456789abcdef", false},
      {"0123456789abcdef0123456789abcdeF", false},
      {std::string("0123456789abcdef\0"
                   "123456789abcdef",
                   32),
       false},
  };
  for (const auto& c : cases) EXPECT_EQ(keyMatches(c.given, key), c.matches) << c.given;
}

TEST(AccessKeyTest, HeaderOrQueryCarryTheKey) {
  const std::string key = "00112233445566778899aabbccddeeff";
  auto request = [](std::string query, std::vector<std::pair<std::string, std::string>> headers) {
    http::Request r;
    r.method = "POST";
    r.path = "/api/upload";
    r.query = std::move(query);
    r.headers = std::move(headers);
    return r;
  };
  EXPECT_TRUE(requestHasKey(request("", {}), ""));  // no key asked for
  EXPECT_FALSE(requestHasKey(request("", {}), key));
  EXPECT_TRUE(requestHasKey(request("", {{"x-parlix-key", key}}), key));
  EXPECT_TRUE(requestHasKey(request("lang=ja&k=" + key, {}), key));
  EXPECT_FALSE(requestHasKey(request("k=" + key.substr(1), {{"X-Parlix-Key", "nope"}}), key));
  EXPECT_TRUE(requestHasKey(request("k=" + key, {{"X-Parlix-Key", "nope"}}), key));
}

TEST(AccessKeyTest, RefusalSaysWhy) {
  const http::Response r = keyRequiredAnswer();
  EXPECT_EQ(r.status, 403);
  EXPECT_TRUE(r.close);
  EXPECT_NE(r.body.find(R"("reason":"key_required")"), std::string::npos) << r.body;
  EXPECT_NE(r.body.find(R"("success":false)"), std::string::npos) << r.body;
  for (const char* lang : {"ja", "en", "fr"}) {
    const http::Response page = keyRequiredPage(lang);
    EXPECT_EQ(page.status, 403);
    EXPECT_EQ(page.body.find("fileInput"), std::string::npos);
    EXPECT_NE(page.body.find(std::string_view(lang) == "en" ? "scanned its QR code" : "QRコードを読み取った"),
              std::string::npos)
        << lang;
  }
}

}  // namespace
}  // namespace parlix
