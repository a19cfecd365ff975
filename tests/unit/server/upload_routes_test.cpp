// The route table of the upload server driven without a server: every route
// takes the guards its row names, in order (Host, cross-site, key), and each
// refusal is the route's own answer; the requests a handler refuses before
// asking for a key go past the key guard.
#include "server/upload_routes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/capture_writer.h"
#include "support/fed_interfaces.h"
#include "support/log_capture.h"
#include "support/recording_hooks.h"
#include "support/temp_dir.h"

namespace parlix {
namespace {

using test::CaptureWriter;
using test::NoBody;

// The port handed to the guards below; kOwnHost names it together with an address, and every case
// sending kOwnHost as Host is expected to get past the Host guard, while a Host with another name
// is refused with 403.
constexpr int kPort = 8080;
constexpr const char* kKey = "0123456789abcdef";
constexpr const char* kOwnHost = "192.168.77.1:8080";

// The full body of a key refusal on the JSON routes, trailing newline included; as a prefix check,
// it must match the body right up to its end.
const std::string kKeyJson =
    R"({"error":"This computer accepts files only from the address in its QR code. Scan the code again.",)"
    R"("reason":"key_required","success":false})"
    "\n";
// Only the opening of the JSON error object is compared, so the cross-site cases pass whatever
// message text follows.
const std::string kCrossSiteJson = R"({"error":")";  // a prefix: the text is the failure table's

// The parts of the one captured response that the cases compare; close is whether that response
// asked to close the connection.
struct Answer {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool close = false;
};

class UploadRoutesTest : public ::testing::Test {
 protected:
  // Drives a request through the whole route table with an empty body and captures what is
  // written, failing the test unless exactly one response comes back; if none does, it returns a
  // default Answer with status 0 so the later checks fail instead of reading an empty list.
  Answer send(const std::string& method, const std::string& path,
              std::vector<std::pair<std::string, std::string>> headers, const std::string& query = "") {
    http::Request req;
    req.method = method;
    req.path = path;
    req.query = query;
    // The target carries the query after a "?", so path "/upload" with query "k=..." becomes
    // "/upload?k=...", the form a key in the address arrives in.
    req.target = query.empty() ? path : path + "?" + query;
    req.headers = std::move(headers);
    NoBody body;
    CaptureWriter w;
    handler(req, body, w);
    EXPECT_EQ(w.sent.size(), 1U) << "exactly one answer";
    if (w.sent.empty()) return {};
    const http::Response& r = w.sent.front();
    return Answer{r.status, r.headers, r.body, r.close};
  }

  test::TempDir tmp;
  // The save folder lies inside tmp and is not created here, so its absence at the end shows that
  // no request reached storing; accessKey is the key the guards compare against.
  test::RecordingHooks host{{.saveDir = tmp.file("save"), .lang = "en", .compress = {}, .accessKey = kKey}};
  UploadPageEndpoint page;
  UploadEndpoint upload{host.hooks()};
  TusEndpoint tus{host.hooks()};
  // Members are built in declaration order, so host, page, upload and tus already exist when the
  // table is built from them; the accessKey lambda reads host.settings() on each request instead
  // of holding a copy of the key.
  http::Handler handler =
      routeTable(uploadRoutes(page, upload, tus),
                 GuardContext{.interfaces = test::wlan(), .hostName = "my-pc", .port = kPort, .accessKey = [this] {
                                return host.settings().accessKey;
                              }});
};

TEST_F(UploadRoutesTest, EveryRouteRefusesWhatItsGuardsRefuse) {
  using Headers = std::vector<std::pair<std::string, std::string>>;
  const Headers own = {{"Host", kOwnHost}};
  const Headers foreign = {{"Host", "evil.example"}};
  const Headers crossSite = {{"Host", kOwnHost}, {"Origin", "http://evil.example"}};
  const Headers tus = {{"Host", kOwnHost}, {"Tus-Resumable", "1.0.0"}};
  const Headers tusCrossSite = {{"Host", kOwnHost}, {"Tus-Resumable", "1.0.0"}, {"Origin", "http://evil.example"}};
  // The headers of a plain-text refusal, compared as a whole and in order.
  const Headers plain = {{"Content-Type", "text/plain; charset=utf-8"}, {"X-Content-Type-Options", "nosniff"}};
  const Headers json = {{"Content-Type", "application/json; charset=utf-8"}};
  // A key refusal on a tus route adds Tus-Resumable and Cache-Control: no-store to the JSON type,
  // while the cross-site refusal (tusCross) carries no Cache-Control.
  const Headers tusKey = {
      {"Content-Type", "application/json; charset=utf-8"}, {"Tus-Resumable", "1.0.0"}, {"Cache-Control", "no-store"}};
  const Headers tusCross = {{"Content-Type", "application/json; charset=utf-8"}, {"Tus-Resumable", "1.0.0"}};
  struct Case {
    std::string name;
    std::string method;
    std::string path;
    Headers headers;
    int status;
    // Left unset for the HTML key page and for the answers whose headers these cases do not pin
    // down.
    std::optional<Headers> answerHeaders;  // checked when set
    std::string body;                      // a prefix of the body
    bool close;
  };
  // Rows are grouped in guard order: a foreign Host is refused on every path, even one with no
  // route; cross-site is refused only on the upload routes, so the page answers it with its key
  // page instead; the refusals listed last are ones a handler gives without a key; and "/api/tusx"
  // matches no route, so it gets 404 even with a cross-site Origin.
  const std::vector<Case> cases = {
      // Host first, whatever the path.
      {"page, foreign host", "GET", "/upload", foreign, 403, plain, "Forbidden\n", true},
      {"upload, foreign host", "POST", "/api/upload", foreign, 403, plain, "Forbidden\n", true},
      {"tus, foreign host", "POST", "/api/tus", foreign, 403, plain, "Forbidden\n", true},
      {"unknown path, foreign host", "GET", "/nothing", foreign, 403, plain, "Forbidden\n", true},
      {"unknown path", "GET", "/nothing", own, 404, plain, "404 page not found\n", false},
      // Cross-site: the upload routes only, before the key.
      {"upload, cross-site", "POST", "/api/upload", crossSite, 403, json, kCrossSiteJson, true},
      {"tus, cross-site", "POST", "/api/tus/", tusCrossSite, 403, tusCross, kCrossSiteJson, true},
      {"tus upload, cross-site", "PATCH", "/api/tus/abc", tusCrossSite, 403, tusCross, kCrossSiteJson, true},
      {"page, cross-site: the key page", "GET", "/upload", crossSite, 403, std::nullopt, "<!DOCTYPE html>", false},
      // The key, in each route's own form.
      {"page without key", "GET", "/upload", own, 403, std::nullopt, "<!DOCTYPE html>", false},
      {"upload without key", "POST", "/api/upload", own, 403, json, kKeyJson, true},
      {"tus without key", "POST", "/api/tus", tus, 403, tusKey, kKeyJson, true},
      {"tus upload without key", "HEAD", "/api/tus/abc", tus, 403, tusKey, kKeyJson, true},
      // What a handler refuses before it asks for a key.
      {"page, HEAD", "HEAD", "/upload", own, 405, plain, "Method not allowed\n", false},
      {"upload, GET", "GET", "/api/upload", own, 405, plain, "Method not allowed\n", false},
      {"tus, OPTIONS", "OPTIONS", "/api/tus", own, 204, std::nullopt, "", false},
      {"tus, no version", "POST", "/api/tus", own, 412, std::nullopt, "Unsupported tus version\n", false},
      // Not below the collection: no route.
      {"tus lookalike", "POST", "/api/tusx", crossSite, 404, plain, "404 page not found\n", false},
  };
  test::LogCapture log;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Answer a = send(c.method, c.path, c.headers);
    EXPECT_EQ(a.status, c.status);
    if (c.answerHeaders) {
      EXPECT_EQ(a.headers, *c.answerHeaders);
    }
    EXPECT_THAT(a.body, ::testing::StartsWith(c.body));
    EXPECT_EQ(a.close, c.close);
  }
  // Each case is sent with no key, and the save folder never appears, so no case reached the point
  // where files are stored.
  EXPECT_FALSE(tmp.exists("save")) << "no refused request reached a handler's storing";
}

// The key is accepted either as the X-Parlix-Key header or as the k parameter of the query; both
// open the page with 200.
TEST_F(UploadRoutesTest, TheKeyLetsEachRouteThrough) {
  const std::vector<std::pair<std::string, std::string>> own = {{"Host", kOwnHost}, {"X-Parlix-Key", kKey}};
  EXPECT_EQ(send("GET", "/upload", own).status, 200);
  EXPECT_EQ(send("GET", "/upload", {{"Host", kOwnHost}}, std::string("k=") + kKey).status, 200);
  // Past the guards, the handlers' own refusals of an empty body.
  EXPECT_EQ(send("POST", "/api/upload", own).status, 400);
  auto tus = own;
  tus.emplace_back("Tus-Resumable", "1.0.0");
  EXPECT_EQ(send("HEAD", "/api/tus/abc", tus).status, 404);
}

// An exact route matches only its own path; a subtree route also matches anything below it after a
// "/", but not "/ab", which merely shares the prefix.
TEST(RouteTable, PathsMatchExactlyOrAsASubtree) {
  const Route exact{.path = "/a", .match = PathMatch::exact, .sameSiteOnly = {}, .key = {}, .handler = {}};
  const Route subtree{.path = "/a", .match = PathMatch::subtree, .sameSiteOnly = {}, .key = {}, .handler = {}};
  struct Case {
    std::string path;
    bool exact;
    bool subtree;
  };
  for (const Case& c : std::vector<Case>{{"/a", true, true},
                                         {"/a/", false, true},
                                         {"/a/b/c", false, true},
                                         {"/ab", false, false},
                                         {"/", false, false}}) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(routeMatches(exact, c.path), c.exact);
    EXPECT_EQ(routeMatches(subtree, c.path), c.subtree);
  }
}

}  // namespace
}  // namespace parlix
