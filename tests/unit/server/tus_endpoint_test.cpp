// Resumable uploads (/api/tus/) through the real HTTP server on 127.0.0.1
// with a raw HTTP client: creation, partial PATCHes and HEAD, the refusals
// of the protocol, termination, expiry with a moved clock, hostile names, the
// guards shared with /api/upload, a restart on the same folder, concurrent
// PATCHes and a client that goes away in the middle of one.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "platform/temp_file.h"
#include "server/file_server.h"
#include "server/naming.h"
#include "server/tus_uploads.h"
#include "support/fed_interfaces.h"
#include "support/http_client.h"
#include "support/image_fixtures.h"
#include "support/log_capture.h"
#include "support/recording_hooks.h"
#include "support/temp_dir.h"

namespace parlix {
namespace {

using namespace std::chrono_literals;
using test::HttpClient;
using test::HttpResponse;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

std::string base64(std::string_view in) {
  static constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    const unsigned v = (static_cast<unsigned char>(in[i]) << 16) | (static_cast<unsigned char>(in[i + 1]) << 8) |
                       static_cast<unsigned char>(in[i + 2]);
    out += {kChars[(v >> 18) & 63], kChars[(v >> 12) & 63], kChars[(v >> 6) & 63], kChars[v & 63]};
  }
  if (i + 1 == in.size()) {
    const unsigned v = static_cast<unsigned char>(in[i]) << 16;
    out += {kChars[(v >> 18) & 63], kChars[(v >> 12) & 63], '=', '='};
  } else if (i + 2 == in.size()) {
    const unsigned v = (static_cast<unsigned char>(in[i]) << 16) | (static_cast<unsigned char>(in[i + 1]) << 8);
    out += {kChars[(v >> 18) & 63], kChars[(v >> 12) & 63], kChars[(v >> 6) & 63], '='};
  }
  return out;
}

const test::Headers kTus = {{"Tus-Resumable", "1.0.0"}};

test::Headers with(test::Headers extra) {
  test::Headers h = kTus;
  h.insert(h.end(), extra.begin(), extra.end());
  return h;
}

test::Headers patchHeaders(uint64_t offset, test::Headers extra = {}) {
  test::Headers h =
      with({{"Upload-Offset", std::to_string(offset)}, {"Content-Type", "application/offset+octet-stream"}});
  h.insert(h.end(), extra.begin(), extra.end());
  return h;
}

// The path of an upload from its Location header.
std::string pathOf(const HttpResponse& r) {
  const std::string location = r.header("Location").value_or("");
  const size_t at = location.find("/api/tus/");
  return at == std::string::npos ? "" : location.substr(at);
}

class TusEndpointTest : public ::testing::Test {
 protected:
  void SetUp() override { startServer(); }
  void TearDown() override { (void)server->stop(); }

  void startServer() {
    server = std::make_unique<FileServer>(host.hooks(), test::wlan(),
                                          FileServerOptions{.store = storeOptions, .tus = tusOptions});
    ASSERT_TRUE(server->start().ok());
    port = server->port();
  }
  void restartServer() {
    ASSERT_TRUE(server->stop().ok());
    server.reset();
    startServer();
  }

  std::optional<HttpResponse> create(uint64_t length, const std::string& name = "a.txt", test::Headers extra = {}) {
    test::Headers h = with({{"Upload-Length", std::to_string(length)}});
    if (!name.empty()) h.emplace_back("Upload-Metadata", "filename " + base64(name) + ",filetype dGV4dC9wbGFpbg==");
    h.insert(h.end(), extra.begin(), extra.end());
    return test::httpRequest(port, "POST", "/api/tus/", "", h);
  }
  std::string createPath(uint64_t length, const std::string& name = "a.txt") {
    std::optional<HttpResponse> r = create(length, name);
    EXPECT_TRUE(r);
    if (!r) return "";
    EXPECT_EQ(r->status, 201);
    return pathOf(*r);
  }
  std::optional<HttpResponse> patch(const std::string& path, uint64_t offset, std::string_view bytes) {
    return test::httpRequest(port, "PATCH", path, bytes, patchHeaders(offset));
  }
  std::optional<HttpResponse> head(const std::string& path) {
    HttpClient c(port);
    if (!c.sendRequest("HEAD", path, "", kTus)) return std::nullopt;
    return c.readResponse(10s, true);
  }
  // The hidden files of resumable uploads in the save folder.
  std::vector<std::string> staging(const std::string& folder = "save") const {
    std::vector<std::string> out;
    if (!tmp.exists(folder)) return out;
    for (const std::string& n : tmp.list(folder)) {
      if (n.starts_with(".parlix-")) out.push_back(n);
    }
    return out;
  }
  // The data files among them: the bytes of uploads not stored yet.
  std::vector<std::string> stagedData(const std::string& folder = "save") const {
    std::vector<std::string> out;
    for (const std::string& n : staging(folder)) {
      if (n.ends_with(".upload")) out.push_back(n);
    }
    return out;
  }
  static std::string idOf(const std::string& path) { return path.substr(path.rfind('/') + 1); }
  std::vector<std::string> visible(const std::string& folder = "save") const {
    std::vector<std::string> out;
    for (const std::string& n : tmp.list(folder)) {
      if (!n.starts_with(".")) out.push_back(n);
    }
    return out;
  }
  // Waits until HEAD tells the upload's offset, for a generous while.
  bool waitForOffset(const std::string& path, const std::string& offset) {
    for (auto end = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < end;) {
      std::optional<HttpResponse> h = head(path);
      if (h && h->header("Upload-Offset") == offset) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }
  bool waitForLog(const std::string& part, std::chrono::milliseconds timeout = 10s) {
    for (auto end = std::chrono::steady_clock::now() + timeout; std::chrono::steady_clock::now() < end;) {
      for (const std::string& l : log.lines()) {
        if (l.find(part) != std::string::npos) return true;
      }
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }

  test::LogCapture log;
  test::TempDir tmp;
  std::string saveDir = tmp.file("save");
  test::RecordingHooks host{{.saveDir = saveDir, .lang = "en", .compress = {.imageQuality = 80}}};
  std::atomic<std::time_t> now{1'700'000'000};
  TusOptions tusOptions{.clock = [this] { return now.load(); }};
  StoreOptions storeOptions;
  std::unique_ptr<FileServer> server;
  int port = 0;
};

TEST_F(TusEndpointTest, DiscoveryAndVersion) {
  std::optional<HttpResponse> options = test::httpRequest(port, "OPTIONS", "/api/tus/");
  ASSERT_TRUE(options);
  EXPECT_EQ(options->status, 204);
  EXPECT_EQ(options->header("Tus-Resumable"), "1.0.0");
  EXPECT_EQ(options->header("Tus-Version"), "1.0.0");
  EXPECT_EQ(options->header("Tus-Max-Size"), "2147483648");
  EXPECT_EQ(options->header("Tus-Extension"), "creation,creation-with-upload,termination,expiration");
  EXPECT_EQ(options->header("Access-Control-Allow-Origin"), std::nullopt);

  for (const std::optional<std::string>& version :
       {std::optional<std::string>(), std::optional<std::string>("0.2.2")}) {
    test::Headers h = {{"Upload-Length", "5"}};
    if (version) h.emplace_back("Tus-Resumable", *version);
    std::optional<HttpResponse> r = test::httpRequest(port, "POST", "/api/tus/", "", h);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 412);
    EXPECT_EQ(r->header("Tus-Version"), "1.0.0");
    EXPECT_EQ(r->header("Tus-Resumable"), "1.0.0");
  }
  EXPECT_THAT(staging(), IsEmpty());
}

TEST_F(TusEndpointTest, CreationRefusals) {
  struct Case {
    std::string name;
    std::string method;
    test::Headers headers;
    int status;
  };
  const std::vector<Case> cases = {
      {"no length", "POST", kTus, 400},
      {"length not a number", "POST", with({{"Upload-Length", "12a"}}), 400},
      {"negative length", "POST", with({{"Upload-Length", "-1"}}), 400},
      {"over 2 GiB", "POST", with({{"Upload-Length", "2147483649"}}), 413},
      {"metadata not base64", "POST", with({{"Upload-Length", "3"}, {"Upload-Metadata", "filename a*b"}}), 400},
      {"metadata key repeated", "POST",
       with({{"Upload-Length", "3"}, {"Upload-Metadata", "filename YQ==,filename Yg=="}}), 400},
      {"GET of the collection", "GET", kTus, 405},
      {"GET of an upload", "GET", kTus, 405},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const std::string path = k.name == "GET of an upload" ? createPath(3) : "/api/tus/";
    std::optional<HttpResponse> r = test::httpRequest(port, k.method, path, "", k.headers);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, k.status);
    EXPECT_EQ(r->header("Tus-Resumable"), "1.0.0");
  }
  // Only the upload made for the GET case was staged: data and info.
  EXPECT_EQ(staging().size(), 2U);
}

TEST_F(TusEndpointTest, PartialPatchesThenHeadThenTheLastPatchStoresTheFile) {
  std::optional<HttpResponse> c = create(11, "notes.txt");
  ASSERT_TRUE(c);
  ASSERT_EQ(c->status, 201);
  EXPECT_THAT(c->header("Location").value_or(""), StartsWith("http://127.0.0.1/api/tus/"));
  EXPECT_EQ(c->header("Upload-Expires"), "Wed, 15 Nov 2023 22:13:20 GMT");  // 24 h after the clock
  const std::string path = pathOf(*c);
  ASSERT_EQ(path.size(), std::string("/api/tus/").size() + 32);

  std::optional<HttpResponse> p1 = patch(path, 0, "hello");
  ASSERT_TRUE(p1);
  EXPECT_EQ(p1->status, 204);
  EXPECT_EQ(p1->header("Upload-Offset"), "5");

  std::optional<HttpResponse> h = head(path);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->status, 200);
  EXPECT_EQ(h->header("Upload-Offset"), "5");
  EXPECT_EQ(h->header("Upload-Length"), "11");
  EXPECT_EQ(h->header("Cache-Control"), "no-store");
  EXPECT_EQ(h->header("Tus-Resumable"), "1.0.0");
  EXPECT_THAT(h->header("Upload-Metadata").value_or(""), StartsWith("filename " + base64("notes.txt")));
  EXPECT_THAT(visible(), IsEmpty());  // nothing shows under a name before it is whole

  std::optional<HttpResponse> p2 = patch(path, 5, " world");
  ASSERT_TRUE(p2);
  EXPECT_EQ(p2->status, 200);
  EXPECT_EQ(p2->header("Upload-Offset"), "11");
  EXPECT_EQ(p2->header("Content-Type"), "application/json; charset=utf-8");
  EXPECT_THAT(p2->body, StartsWith(R"({"count":1,"files":[{"fileName":"notes.txt","size":11,)"));
  EXPECT_THAT(p2->body, HasSubstr(R"("success":true})"));
  EXPECT_EQ(tmp.read("save/notes.txt"), "hello world");
  EXPECT_EQ(staging(), std::vector<std::string>{".parlix-tus-" + idOf(path) + ".json"});  // its record
  ASSERT_EQ(host.stored().size(), 1U);
  EXPECT_EQ(host.stored()[0].fileName, "notes.txt");
  EXPECT_THAT(host.failures(), IsEmpty());

  // A client that missed that answer learns that nothing is left to send.
  std::optional<HttpResponse> again = head(path);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->header("Upload-Offset"), "11");
  EXPECT_EQ(again->header("Parlix-Stored-Name"), "notes.txt");
  // Calling it off is too late: the answer says where the file went.
  std::optional<HttpResponse> late = test::httpRequest(port, "DELETE", path, "", kTus);
  ASSERT_TRUE(late);
  EXPECT_EQ(late->status, 204);
  EXPECT_EQ(late->header("Parlix-Stored-Name"), "notes.txt");
  EXPECT_EQ(tmp.read("save/notes.txt"), "hello world");
  EXPECT_THAT(staging(), IsEmpty());  // its record went with it
  EXPECT_EQ(head(path)->status, 404);
  // The stored file keeps its name: a second upload of it goes beside it.
  const std::string second = createPath(2, "notes.txt");
  ASSERT_EQ(patch(second, 0, "hi")->status, 200);
  EXPECT_EQ(tmp.read("save/notes (1).txt"), "hi");
  EXPECT_EQ(host.stored().size(), 2U);
}

TEST_F(TusEndpointTest, CreationWithUploadOfTheWholeFileAnswersWithTheStoredRecord) {
  // The body goes with the creation request.
  std::optional<HttpResponse> r = test::httpRequest(port, "POST", "/api/tus/", "data",
                                                    with({{"Upload-Length", "4"},
                                                          {"Upload-Metadata", "filename " + base64("whole.bin")},
                                                          {"Content-Type", "application/offset+octet-stream"}}));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 201);
  EXPECT_FALSE(pathOf(*r).empty());
  EXPECT_EQ(r->header("Upload-Offset"), "4");
  EXPECT_THAT(r->body, StartsWith(R"({"count":1,"files":[{"fileName":"whole.bin","size":4,)"));
  EXPECT_EQ(tmp.read("save/whole.bin"), "data");

  // Part of it: 201 with the offset reached, the rest by PATCH.
  r = test::httpRequest(port, "POST", "/api/tus/", "par",
                        with({{"Upload-Length", "6"},
                              {"Upload-Metadata", "filename " + base64("part.bin")},
                              {"Content-Type", "application/offset+octet-stream"}}));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 201);
  EXPECT_EQ(r->header("Upload-Offset"), "3");
  EXPECT_EQ(r->body, "");
  ASSERT_EQ(patch(pathOf(*r), 3, "tly")->status, 200);
  EXPECT_EQ(tmp.read("save/part.bin"), "partly");

  // An empty file is whole at its creation.
  r = create(0, "empty.txt");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 201);
  EXPECT_THAT(r->body, HasSubstr(R"("success":true)"));
  EXPECT_EQ(tmp.read("save/empty.txt"), "");
}

TEST_F(TusEndpointTest, PatchRefusals) {
  const std::string path = createPath(6);
  ASSERT_EQ(patch(path, 0, "abc")->status, 204);
  struct Case {
    std::string name;
    std::string path;
    test::Headers headers;
    std::string body;
    int status;
    std::optional<std::string> offset;  // Upload-Offset of the answer
  };
  const std::vector<Case> cases = {
      {"offset behind", path, patchHeaders(1), "x", 409, "3"},
      {"offset ahead", path, patchHeaders(5), "x", 409, "3"},
      {"no offset", path, with({{"Content-Type", "application/offset+octet-stream"}}), "x", 400, std::nullopt},
      {"wrong content type", path, with({{"Upload-Offset", "3"}, {"Content-Type", "application/octet-stream"}}), "x",
       415, std::nullopt},
      {"no content type", path, with({{"Upload-Offset", "3"}}), "x", 415, std::nullopt},
      {"body past the length", path, patchHeaders(3), "defg", 413, "3"},
      {"unknown id", "/api/tus/0123456789abcdef0123456789abcdef", patchHeaders(0), "x", 404, std::nullopt},
      {"not an id", "/api/tus/..%2f..%2fetc", patchHeaders(0), "x", 404, std::nullopt},
      {"no version",
       path,
       {{"Upload-Offset", "3"}, {"Content-Type", "application/offset+octet-stream"}},
       "x",
       412,
       std::nullopt},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::optional<HttpResponse> r = test::httpRequest(port, "PATCH", k.path, k.body, k.headers);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, k.status);
    EXPECT_EQ(r->header("Upload-Offset"), k.offset);
    EXPECT_EQ(r->header("Tus-Resumable"), "1.0.0");
  }
  // Nothing of the refused bodies reached the file.
  EXPECT_EQ(head(path)->header("Upload-Offset"), "3");
  ASSERT_EQ(patch(path, 3, "def")->status, 200);
  EXPECT_EQ(tmp.read("save/a.txt"), "abcdef");
}

TEST_F(TusEndpointTest, TerminationRemovesTheStaging) {
  const std::string path = createPath(10);
  ASSERT_EQ(patch(path, 0, "12345")->status, 204);
  EXPECT_EQ(staging().size(), 2U);
  std::optional<HttpResponse> d = test::httpRequest(port, "DELETE", path, "", kTus);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->status, 204);
  EXPECT_EQ(d->header("Tus-Resumable"), "1.0.0");
  EXPECT_THAT(staging(), IsEmpty());
  EXPECT_EQ(head(path)->status, 404);
  EXPECT_EQ(patch(path, 5, "67890")->status, 404);
  EXPECT_EQ(test::httpRequest(port, "DELETE", path, "", kTus)->status, 404);
  EXPECT_THAT(visible(), IsEmpty());
  EXPECT_THAT(host.stored(), IsEmpty());
}

TEST_F(TusEndpointTest, ExpiryAfterADay) {
  const std::string path = createPath(10);
  ASSERT_EQ(patch(path, 0, "12345")->status, 204);
  now += kTusLifetime - 1;
  EXPECT_EQ(head(path)->status, 200);
  now += 1;
  std::optional<HttpResponse> h = head(path);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->status, 410);
  EXPECT_THAT(staging(), IsEmpty());
  EXPECT_EQ(head(path)->status, 404);
  EXPECT_EQ(patch(path, 5, "67890")->status, 404);

  // An upload nobody asks for goes when the next one is created.
  const std::string idle = createPath(10);
  ASSERT_EQ(staging().size(), 2U);
  now += 24 * 60 * 60;
  const std::string fresh = createPath(10);
  EXPECT_EQ(staging().size(), 2U);
  EXPECT_EQ(head(idle)->status, 404);
  EXPECT_EQ(head(fresh)->status, 200);
}

TEST_F(TusEndpointTest, MetadataNamesAreCleanedLikeFormNames) {
  struct Case {
    std::string received;
    std::string stored;
  };
  const std::vector<Case> cases = {
      {"写真 2024.jpg", "写真 2024.jpg"},
      {"../../etc/passwd", "passwd"},
      {"a/b\\c.txt", "c.txt"},
      {"C:\\Users\\x\\evil.txt", "evil.txt"},
      {"..", ""},  // no name left: a generated one
      {std::string("bell\x07"
                   "and\x1b[2Jesc.txt"),
       "bell_and_[2Jesc.txt"},
      {std::string("nul\0byte.txt", 12), "nulbyte.txt"},
      {"photo\u202Egpj.exe", "photo_gpj.exe"},
      {"con.txt", "_con.txt"},
      {"\xff\xfe.txt", "_.txt"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.received);
    const std::string path = createPath(1, k.received);
    std::optional<HttpResponse> r = patch(path, 0, "x");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200);
    const std::vector<UploadRecord> stored = host.stored();
    ASSERT_FALSE(stored.empty());
    const UploadRecord& rec = stored.back();
    if (k.stored.empty()) {
      EXPECT_THAT(rec.fileName, StartsWith("upload_"));
    } else {
      EXPECT_EQ(rec.fileName, k.stored);
    }
    EXPECT_EQ(rec.savePath, saveDir + "/" + rec.fileName);
  }
  // Nothing escaped the save folder.
  EXPECT_FALSE(tmp.exists("passwd"));
  EXPECT_EQ(visible().size(), cases.size());
  // No file name at all: a generated one.
  std::optional<HttpResponse> r =
      test::httpRequest(port, "POST", "/api/tus/", "z",
                        with({{"Upload-Length", "1"}, {"Content-Type", "application/offset+octet-stream"}}));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 201);
  EXPECT_THAT(r->body, HasSubstr(R"("fileName":"upload_)"));
}

TEST_F(TusEndpointTest, GuardsOfUploadsApply) {
  const std::string path = createPath(4);
  // Another site's page: refused before anything else, on every method.
  for (const std::string method : {"POST", "PATCH", "HEAD", "DELETE", "OPTIONS"}) {
    SCOPED_TRACE(method);
    test::Headers h = patchHeaders(0, {{"Origin", "http://evil.example"}, {"Upload-Length", "4"}});
    HttpClient c(port);
    ASSERT_TRUE(c.sendRequest(method, method == "POST" ? "/api/tus/" : path, "", h));
    std::optional<HttpResponse> r = c.readResponse(10s, method == "HEAD");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 403);
    if (method != "HEAD") {
      EXPECT_THAT(r->body, HasSubstr(R"("reason":"cross_site")"));
    }
  }
  // The page's own origin passes.
  HttpClient page(port);
  const std::string origin = "127.0.0.1:" + std::to_string(port);
  ASSERT_TRUE(page.send("PATCH " + path + " HTTP/1.1\r\nHost: " + origin + "\r\nOrigin: http://" + origin +
                        "\r\nTus-Resumable: 1.0.0\r\nUpload-Offset: 0\r\n"
                        "Content-Type: application/offset+octet-stream\r\nContent-Length: 2\r\n\r\nab"));
  std::optional<HttpResponse> same = page.readResponse(10s);
  ASSERT_TRUE(same);
  EXPECT_EQ(same->status, 204);

  const std::string accessKey = "0123456789abcdef0123456789abcdef";
  host.changeSettings([&](ServerSettings& s) { s.accessKey = accessKey; });
  std::optional<HttpResponse> r = patch(path, 2, "cd");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 403);
  EXPECT_THAT(r->body, HasSubstr(R"("reason":"key_required")"));
  EXPECT_EQ(r->header("Tus-Resumable"), "1.0.0");
  EXPECT_EQ(create(4)->status, 403);
  EXPECT_EQ(head(path)->status, 403);
  EXPECT_EQ(test::httpRequest(port, "PATCH", path, "cd", patchHeaders(2, {{"X-Parlix-Key", "wrong"}}))->status, 403);
  EXPECT_EQ(head(path + "?k=" + accessKey)->status, 200);
  r = test::httpRequest(port, "PATCH", path, "cd", patchHeaders(2, {{"X-Parlix-Key", accessKey}}));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(tmp.read("save/a.txt"), "abcd");
}

// Refusals before anything is staged name the file the phone meant to send:
// too large (a failure of that file), the key missing or another site's page
// (a refusal the window hears of, with the phone's address).
TEST_F(TusEndpointTest, EarlyRefusalsNameTheirFile) {
  std::optional<HttpResponse> r = create(kTusMaxSize + 1, "VID_4K.mp4");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 413);
  ASSERT_EQ(host.failures().size(), 1U);
  EXPECT_EQ(host.failures()[0].fileName, "VID_4K.mp4");
  EXPECT_EQ(host.failures()[0].reason, UploadFailureReason::tooLarge);
  EXPECT_THAT(host.refusals(), IsEmpty());

  host.changeSettings([](ServerSettings& s) { s.accessKey = "0123456789abcdef0123456789abcdef"; });
  r = create(4, "見積書.pdf", {{"User-Agent", "phone-test/3"}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 403);
  r = create(4, "IMG_1.jpg", {{"Origin", "http://elsewhere.example"}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 403);

  const std::vector<UploadRefusal> refusals = host.refusals();
  ASSERT_EQ(refusals.size(), 2U);
  EXPECT_EQ(refusals[0].kind, UploadRefusal::Kind::keyMissing);
  EXPECT_EQ(refusals[0].fileNames, std::vector<std::string>{"見積書.pdf"});
  EXPECT_EQ(refusals[0].userAgent, "phone-test/3");
  EXPECT_EQ(refusals[0].remoteIp, "127.0.0.1");
  EXPECT_EQ(refusals[1].kind, UploadRefusal::Kind::crossSite);
  EXPECT_EQ(refusals[1].fileNames, std::vector<std::string>{"IMG_1.jpg"});
  EXPECT_EQ(host.failures().size(), 1U);  // refusals are no failures of files
}

TEST_F(TusEndpointTest, ARestartOnTheSameFolderResumes) {
  const std::string path = createPath(8, "resumed.txt");
  ASSERT_EQ(patch(path, 0, "1234")->status, 204);
  const std::string expired = createPath(8, "old.txt");
  restartServer();
  EXPECT_EQ(staging().size(), 4U);

  std::optional<HttpResponse> h = head(path);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->status, 200);
  EXPECT_EQ(h->header("Upload-Offset"), "4");
  EXPECT_EQ(h->header("Upload-Length"), "8");
  ASSERT_EQ(patch(path, 4, "5678")->status, 200);
  EXPECT_EQ(tmp.read("save/resumed.txt"), "12345678");

  // A start sweeps the ones that expired meanwhile, and their files.
  now += 24 * 60 * 60;
  restartServer();
  EXPECT_THAT(staging(), IsEmpty());
  EXPECT_EQ(head(expired)->status, 404);
}

// Every byte had arrived when the last run stopped short of storing the
// file: the next start stores it, and a client asking afterwards learns
// the name it went under.
TEST_F(TusEndpointTest, AnUploadWholeBeforeAStopIsStoredAtTheNextStart) {
  tmp.write("save/Fotó 1.txt", "taken");
  const std::string path = createPath(6, "Fotó 1.txt");
  ASSERT_EQ(patch(path, 0, "abc")->status, 204);
  const std::string unfinished = createPath(6, "half.txt");
  ASSERT_EQ(patch(unfinished, 0, "abc")->status, 204);
  // The last bytes reach the disk, and the run stops before storing them.
  const std::string id = path.substr(path.rfind('/') + 1);
  tmp.write("save/.parlix-tus-" + id + ".upload", "abcdef");

  restartServer();
  EXPECT_EQ(tmp.read("save/Fotó 1 (1).txt"), "abcdef");
  EXPECT_EQ(stagedData().size(), 1U);  // the unfinished one stays staged
  ASSERT_EQ(host.stored().size(), 1U);
  EXPECT_EQ(host.stored()[0].fileName, "Fotó 1 (1).txt");
  std::optional<HttpResponse> h = head(path);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->status, 200);
  EXPECT_EQ(h->header("Upload-Offset"), "6");
  EXPECT_EQ(h->header("Parlix-Stored-Name"), "Fot%C3%B3%201%20%281%29.txt");
  EXPECT_EQ(head(unfinished)->header("Upload-Offset"), "3");
}

TEST_F(TusEndpointTest, AnUploadFinishesInTheFolderItWasStagedIn) {
  const std::string path = createPath(6, "moved.txt");
  ASSERT_EQ(patch(path, 0, "abc")->status, 204);
  host.changeSettings([&](ServerSettings& s) { s.saveDir = tmp.file("other"); });
  ASSERT_EQ(patch(path, 3, "def")->status, 200);
  EXPECT_EQ(tmp.read("save/moved.txt"), "abcdef");
  EXPECT_FALSE(tmp.exists("other/moved.txt"));
}

TEST_F(TusEndpointTest, StagingIsNotTakenForAStaleTemporaryFile) {
  const std::string path = createPath(6);
  ASSERT_EQ(patch(path, 0, "abc")->status, 204);
  tmp.write("save/.parlix-Ab12Cd.part", "left by a killed process");
  Result<size_t> removed = removeStaleTempFiles(saveDir);
  ASSERT_TRUE(removed);
  EXPECT_EQ(*removed, 1U);
  EXPECT_EQ(staging().size(), 2U);
  EXPECT_EQ(head(path)->header("Upload-Offset"), "3");
}

// A second PATCH while the first is still sending is refused, and the bytes
// of the two never mix.
TEST_F(TusEndpointTest, ConcurrentPatchesDoNotInterleave) {
  const std::string path = createPath(8, "one.txt");
  HttpClient first(port);
  ASSERT_TRUE(first.send("PATCH " + path +
                         " HTTP/1.1\r\nHost: 127.0.0.1\r\nTus-Resumable: 1.0.0\r\nUpload-Offset: 0\r\n"
                         "Content-Type: application/offset+octet-stream\r\nContent-Length: 8\r\n\r\nAAAA"));
  // Wait until the first has written its bytes.
  ASSERT_TRUE(waitForOffset(path, "4"));
  for (uint64_t offset : {0, 4}) {
    std::optional<HttpResponse> second = patch(path, offset, "BBBB");
    ASSERT_TRUE(second);
    EXPECT_EQ(second->status, 423);
  }
  ASSERT_TRUE(first.send("CCCC"));
  std::optional<HttpResponse> done = first.readResponse(10s);
  ASSERT_TRUE(done);
  EXPECT_EQ(done->status, 200);
  EXPECT_EQ(tmp.read("save/one.txt"), "AAAACCCC");
  EXPECT_EQ(host.stored().size(), 1U);
}

// A PATCH that has received nothing for a while (its phone's Wi-Fi dropped,
// and the connection hangs until the body stall timeout) is taken over by
// the client's next one; the old request writes nothing more.
TEST_F(TusEndpointTest, AStalledPatchIsTakenOverByTheNextOne) {
  tusOptions.takeoverAfter = 0ms;
  restartServer();
  const std::string path = createPath(8, "taken.txt");
  HttpClient stalled(port);
  ASSERT_TRUE(stalled.send("PATCH " + path +
                           " HTTP/1.1\r\nHost: 127.0.0.1\r\nTus-Resumable: 1.0.0\r\nUpload-Offset: 0\r\n"
                           "Content-Type: application/offset+octet-stream\r\nContent-Length: 8\r\n\r\nAAAA"));
  ASSERT_TRUE(waitForOffset(path, "4"));

  std::optional<HttpResponse> resumed = patch(path, 4, "BBBB");
  ASSERT_TRUE(resumed);
  EXPECT_EQ(resumed->status, 200);
  EXPECT_EQ(tmp.read("save/taken.txt"), "AAAABBBB");

  // The old request wakes up with the rest of its body: none of it is written.
  ASSERT_TRUE(stalled.send("CCCC"));
  std::optional<HttpResponse> old = stalled.readResponse(10s);
  ASSERT_TRUE(old);
  EXPECT_EQ(old->status, 409);
  EXPECT_EQ(tmp.read("save/taken.txt"), "AAAABBBB");
  EXPECT_THAT(stagedData(), IsEmpty());
  EXPECT_EQ(host.stored().size(), 1U);
}

// The connection breaks in the middle of a PATCH (a Wi-Fi drop): what arrived
// stays, HEAD tells it, and the rest follows.
TEST_F(TusEndpointTest, ACutPatchKeepsWhatArrivedForTheResume) {
  const std::string path = createPath(10, "cut.txt");
  {
    HttpClient c(port);
    ASSERT_TRUE(c.send("PATCH " + path +
                       " HTTP/1.1\r\nHost: 127.0.0.1\r\nTus-Resumable: 1.0.0\r\nUpload-Offset: 0\r\n"
                       "Content-Type: application/offset+octet-stream\r\nContent-Length: 10\r\n\r\n123456"));
    ASSERT_TRUE(waitForOffset(path, "6"));
  }
  ASSERT_TRUE(waitForLog("paused at 6 of 10 bytes"));
  std::optional<HttpResponse> h = head(path);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->header("Upload-Offset"), "6");
  EXPECT_THAT(host.failures(), IsEmpty());  // nothing is lost: no failure to show
  ASSERT_EQ(patch(path, 6, "7890")->status, 200);
  EXPECT_EQ(tmp.read("save/cut.txt"), "1234567890");
}

// Progress of a resumable upload reaches the hooks: the phone's address and
// browser, the bytes of the total, a pause when the connection breaks, the
// resume counted from where it stopped, and one last report at the end.
TEST_F(TusEndpointTest, ProgressIsReportedAcrossACutAndTheResume) {
  const std::string path = createPath(10, "cut.txt");
  const std::string id = path.substr(path.rfind('/') + 1);
  {
    HttpClient c(port);
    ASSERT_TRUE(c.send("PATCH " + path +
                       " HTTP/1.1\r\nHost: 127.0.0.1\r\nTus-Resumable: 1.0.0\r\nUpload-Offset: 0\r\n"
                       "User-Agent: phone-test/1\r\n"
                       "Content-Type: application/offset+octet-stream\r\nContent-Length: 10\r\n\r\n123456"));
    ASSERT_TRUE(waitForOffset(path, "6"));
  }
  ASSERT_TRUE(host.waitForProgress([&](const UploadProgress& p) { return p.phase == UploadProgress::Phase::paused; }));
  ASSERT_EQ(patch(path, 6, "7890")->status, 200);
  // The last report follows the answer.
  ASSERT_TRUE(host.waitForProgress([&](const UploadProgress& p) { return p.phase == UploadProgress::Phase::done; }));

  std::vector<UploadProgress> reports = host.progress();
  ASSERT_GE(reports.size(), 4U);
  // Per request: the first report at once, the last one with its phase.
  const UploadProgress& first = reports.front();
  EXPECT_EQ(first.id, id);
  EXPECT_EQ(first.fileName, "cut.txt");
  EXPECT_EQ(first.userAgent, "phone-test/1");
  EXPECT_EQ(first.remoteIp, "127.0.0.1");
  EXPECT_EQ(first.received, 0U);
  EXPECT_EQ(first.total, 10U);
  EXPECT_EQ(first.phase, UploadProgress::Phase::receiving);
  auto paused = std::find_if(reports.begin(), reports.end(),
                             [](const UploadProgress& p) { return p.phase == UploadProgress::Phase::paused; });
  ASSERT_NE(paused, reports.end());
  EXPECT_EQ(paused->received, 6U);
  auto resumed = std::next(paused);
  ASSERT_NE(resumed, reports.end());
  EXPECT_EQ(resumed->phase, UploadProgress::Phase::receiving);
  EXPECT_EQ(resumed->resumedFrom, 6U);
  EXPECT_EQ(resumed->received, 6U);
  EXPECT_EQ(reports.back().phase, UploadProgress::Phase::done);
  EXPECT_EQ(reports.back().received, 10U);
  EXPECT_EQ(std::count_if(reports.begin(), reports.end(),
                          [](const UploadProgress& p) { return p.phase != UploadProgress::Phase::receiving; }),
            2);
}

// A DELETE ends the upload's reports; a PATCH that leaves bytes missing
// does not (the phone goes on with the next one).
TEST_F(TusEndpointTest, ProgressEndsWithTheUploadNotWithEachPatch) {
  const std::string path = createPath(8, "part.txt");
  const std::string id = path.substr(path.rfind('/') + 1);
  ASSERT_EQ(patch(path, 0, "1234")->status, 204);
  std::vector<UploadProgress> reports = host.progress();
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.back().phase, UploadProgress::Phase::receiving);
  EXPECT_EQ(reports.back().received, 4U);
  ASSERT_EQ(test::httpRequest(port, "DELETE", path, "", kTus)->status, 204);
  reports = host.progress();
  EXPECT_EQ(reports.back().id, id);
  EXPECT_EQ(reports.back().phase, UploadProgress::Phase::done);
}

// The save folder cannot be made: the creation says so, to the client and to
// the window.
TEST_F(TusEndpointTest, ASaveFolderThatCannotBeMadeIsReported) {
  tmp.write("afile", "not a folder");
  host.changeSettings([&](ServerSettings& s) { s.saveDir = tmp.file("afile"); });
  std::optional<HttpResponse> r = create(4);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 500);
  EXPECT_EQ(r->body, R"({"error":"Failed to create save directory","reason":"not_writable","success":false})"
                     "\n");
  EXPECT_EQ(r->header("Tus-Resumable"), "1.0.0");
  const std::vector<UploadFailure> failed = host.failures();
  ASSERT_EQ(failed.size(), 1U);
  EXPECT_EQ(failed[0].reason, UploadFailureReason::notWritable);
}

// The last PATCH stores the file (a recompression may take a while); until
// the upload counts as finished, other requests for it neither take it over
// nor find it gone, and the file is stored once.
TEST_F(TusEndpointTest, AnUploadBeingStoredIsNeitherTakenOverNorLost) {
  tusOptions.takeoverAfter = 0ms;
  restartServer();
  const std::string path = createPath(4, "slow.txt");
  std::promise<void> entered;
  std::promise<void> leave;
  std::shared_future<void> left = leave.get_future().share();
  std::atomic<bool> once{false};
  host.onStored([&](const UploadRecord&) {
    if (once.exchange(true)) return;
    entered.set_value();
    left.wait();
  });
  std::optional<HttpResponse> last;
  std::thread sender([&] { last = patch(path, 0, "abcd"); });
  if (entered.get_future().wait_for(10s) != std::future_status::ready) {
    leave.set_value();
    sender.join();
    FAIL() << "the file was never stored";
  }

  struct Case {
    std::string name;
    std::function<std::optional<HttpResponse>()> send;
    int status;
    std::optional<std::string> offset;
  };
  const std::vector<Case> cases = {
      {"PATCH of nothing at the end", [&] { return patch(path, 4, ""); }, 423, std::nullopt},
      {"HEAD (asked again shortly)", [&] { return head(path); }, 423, std::nullopt},
      {"DELETE", [&] { return test::httpRequest(port, "DELETE", path, "", kTus); }, 423, std::nullopt},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::optional<HttpResponse> r = k.send();
    EXPECT_TRUE(r);
    if (!r) continue;
    EXPECT_EQ(r->status, k.status);
    EXPECT_EQ(r->header("Upload-Offset"), k.offset);
  }
  leave.set_value();
  sender.join();

  ASSERT_TRUE(last);
  EXPECT_EQ(last->status, 200);
  EXPECT_EQ(tmp.read("save/slow.txt"), "abcd");
  EXPECT_EQ(visible(), std::vector<std::string>{"slow.txt"});
  EXPECT_THAT(stagedData(), IsEmpty());
  EXPECT_EQ(host.stored().size(), 1U);
  EXPECT_THAT(host.failures(), IsEmpty());
}

// The body sent with a creating POST: one longer than the upload is refused
// before anything is staged, and one that breaks off is answered with the
// new upload's address, so that the client can resume it.
TEST_F(TusEndpointTest, TheBodyOfACreatingPost) {
  test::Headers h = with({{"Upload-Length", "3"},
                          {"Upload-Metadata", "filename " + base64("long.txt")},
                          {"Content-Type", "application/offset+octet-stream"}});
  std::optional<HttpResponse> r = test::httpRequest(port, "POST", "/api/tus/", "abcdef", h);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 413);
  EXPECT_THAT(staging(), IsEmpty());

  HttpClient c(port);
  ASSERT_TRUE(
      c.send("POST /api/tus/ HTTP/1.1\r\nHost: 127.0.0.1\r\nTus-Resumable: 1.0.0\r\nUpload-Length: 6\r\n"
             "Upload-Metadata: filename " +
             base64("broken.txt") +
             "\r\nContent-Type: application/offset+octet-stream\r\nTransfer-Encoding: chunked\r\n\r\n"
             "3\r\nabc\r\nnot a chunk\r\n\r\n"));
  r = c.readResponse(10s);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 400);
  const std::string path = pathOf(*r);
  ASSERT_FALSE(path.empty());
  const std::string offset = r->header("Upload-Offset").value_or("");
  ASSERT_THAT(offset, ::testing::AnyOf("0", "3"));  // the bytes before the break may be kept
  EXPECT_EQ(head(path)->header("Upload-Offset"), offset);
  ASSERT_EQ(patch(path, std::stoul(offset), std::string("abcdef").substr(std::stoul(offset)))->status, 200);
  EXPECT_EQ(tmp.read("save/broken.txt"), "abcdef");
}

// The description beside a staging file is read back after a restart; one
// that does not hold what the server writes there (hand-edited, truncated,
// planted) is not trusted: its upload is unknown and the start removes it.
TEST_F(TusEndpointTest, AHostileDescriptionIsNotTrusted) {
  const std::string id = "00112233445566778899aabbccddeeff";
  const std::string times = R"("created":1700000000,"expires":1700086400)";
  struct Case {
    std::string name;
    std::string info;
  };
  const std::vector<Case> cases = {
      {"negative length", R"({"length":-1,"metadata":"",)" + times + "}"},
      {"length a fraction", R"({"length":2.5,"metadata":"",)" + times + "}"},
      {"length far too large", R"({"length":1e30,"metadata":"",)" + times + "}"},
      {"length over the maximum", R"({"length":2147483649,"metadata":"",)" + times + "}"},
      {"length a string", R"({"length":"8","metadata":"",)" + times + "}"},
      {"fewer bytes declared than staged", R"({"length":2,"metadata":"",)" + times + "}"},
      {"metadata with a line break", R"({"length":8,"metadata":"filename YQ==\r\nSet-Cookie: a=b",)" + times + "}"},
      {"metadata a number", R"({"length":8,"metadata":5,)" + times + "}"},
      {"expiry a string", R"({"length":8,"metadata":"","created":1700000000,"expires":"soon"})"},
      {"no object", "[]"},
      {"cut short", R"({"length":8,"meta)"},
      {"too large", R"({"length":8,"metadata":"",)" + times + ",\"pad\":\"" + std::string(5 << 20, 'x') + "\"}"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    tmp.write("save/" + tusDataName(id), "abcd");
    tmp.write("save/" + tusInfoName(id), k.info);
    std::optional<HttpResponse> h = head("/api/tus/" + id);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->status, 404);
    EXPECT_EQ(h->header("Upload-Metadata"), std::nullopt);
    restartServer();
    EXPECT_THAT(staging(), IsEmpty());
  }
}

// What a client's creations hold in memory is bounded: a long Upload-Metadata
// is refused, and so is a creation beyond the limit of uploads held, unless
// finished ones can make room.
TEST_F(TusEndpointTest, CreationsHeldAreBounded) {
  std::optional<HttpResponse> r = create(4, std::string(12 * 1024 + 1, 'n'));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 400);
  EXPECT_THAT(staging(), IsEmpty());

  tusOptions.maxUploads = 3;
  restartServer();
  const std::string done = createPath(2, "done.txt");
  ASSERT_EQ(patch(done, 0, "ok")->status, 200);
  std::vector<std::string> open;
  for (int i = 0; i < 3; ++i) open.push_back(createPath(4));        // the finished one made room in memory
  EXPECT_EQ(head(done)->header("Parlix-Stored-Name"), "done.txt");  // told by its record in the folder
  r = create(4);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 503);
  EXPECT_TRUE(r->header("Retry-After"));
  EXPECT_EQ(stagedData().size(), 3U);
  for (const std::string& path : open) EXPECT_EQ(head(path)->status, 200);

  // Room again once one of them goes.
  ASSERT_EQ(test::httpRequest(port, "DELETE", open[0], "", kTus)->status, 204);
  EXPECT_EQ(create(4)->status, 201);
}

// One address holds at most maxPerClient unfinished uploads, and uploads
// that received nothing go after an hour (also those read back at a start),
// so that a client creating empty uploads cannot keep resumable uploads
// refused for a day.
TEST_F(TusEndpointTest, OneClientHoldsABoundedShareAndEmptyUploadsGoAfterAnHour) {
  tusOptions.maxPerClient = 2;
  restartServer();
  const std::string withBytes = createPath(10);
  ASSERT_EQ(patch(withBytes, 0, "12345")->status, 204);
  const std::string empty = createPath(10);
  std::optional<HttpResponse> r = create(10);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 503);
  EXPECT_TRUE(r->header("Retry-After"));
  EXPECT_TRUE(waitForLog("Refused a resumable upload from 127.0.0.1: too many unfinished ones from that address"));
  EXPECT_EQ(staging().size(), 4U);

  // A finished upload no longer counts against its client.
  ASSERT_EQ(patch(withBytes, 5, "67890")->status, 200);
  const std::string second = createPath(10);

  // An hour later the empty ones go when the next upload is created; one
  // that received bytes stays for its day.
  const std::string partial = second;
  ASSERT_EQ(patch(partial, 0, "1")->status, 204);
  now += kTusEmptyLifetime - 1;
  EXPECT_EQ(create(10)->status, 503);
  now += 1;
  const std::string fresh = createPath(10);
  EXPECT_EQ(head(empty)->status, 404);
  EXPECT_EQ(head(partial)->status, 200);
  EXPECT_TRUE(waitForLog("(nothing received in an hour)"));

  // Read back at a start: an empty upload older than an hour is removed at
  // once, one with bytes is kept.
  now += kTusEmptyLifetime;
  restartServer();
  EXPECT_EQ(stagedData().size(), 1U);  // the partial one's; the stored one's record stays too
  EXPECT_EQ(head(partial)->status, 200);
  EXPECT_EQ(head(fresh)->status, 404);
}

// A chunked PATCH (curl -T - sends one) that brings the last byte and then
// breaks off before its end: every byte is here, so the file is stored
// rather than left waiting for a PATCH that has nothing to send.
TEST_F(TusEndpointTest, APatchBrokenOffAfterItsLastByteStoresTheFile) {
  const std::string path = createPath(6, "chunked.txt");
  HttpClient c(port);
  ASSERT_TRUE(c.send("PATCH " + path +
                     " HTTP/1.1\r\nHost: 127.0.0.1\r\nTus-Resumable: 1.0.0\r\nUpload-Offset: 0\r\n"
                     "Content-Type: application/offset+octet-stream\r\nTransfer-Encoding: chunked\r\n\r\n"
                     "6\r\nabcdef\r\n"));
  ASSERT_TRUE(waitForOffset(path, "6"));
  ASSERT_TRUE(c.send("not a chunk\r\n\r\n"));
  std::optional<HttpResponse> r = c.readResponse(10s);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(tmp.read("save/chunked.txt"), "abcdef");
  EXPECT_THAT(stagedData(), IsEmpty());
}

}  // namespace
}  // namespace parlix

namespace parlix {
namespace {

// Leaves this process exactly one descriptor free until it goes: enough for
// the server to open a staging file for appending, not for the store to
// adopt it (its folder and the file take two).
class OneFreeDescriptor {
 public:
  OneFreeDescriptor() {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    const int lowest = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ::close(lowest);
    rlimit tight = saved_;
    tight.rlim_cur = static_cast<rlim_t>(lowest) + 1;
    ::setrlimit(RLIMIT_NOFILE, &tight);
  }
  ~OneFreeDescriptor() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
  OneFreeDescriptor(const OneFreeDescriptor&) = delete;
  OneFreeDescriptor& operator=(const OneFreeDescriptor&) = delete;

 private:
  rlimit saved_{};
};

// The last PATCH arrives, and the store fails (the process is out of
// descriptors): every byte stays, the answer says why and where the upload
// stands, and a later empty PATCH, or the next start, stores the file.
TEST_F(TusEndpointTest, AFailedStoreKeepsWhatArrivedForAnotherTry) {
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizers' runtime opens a pipe of its own to check memory before a
  // virtual call; with no descriptor left that check fails and is reported as
  // a bad object. The plain builds run this case.
  GTEST_SKIP() << "needs descriptors the sanitizer runtime takes";
#endif
  struct Case {
    std::string name;
    bool retryByRestart;
  };
  for (const Case& k : {Case{"retried.txt", false}, Case{"restarted.txt", true}}) {
    SCOPED_TRACE(k.name);
    const std::string path = createPath(6, k.name);
    ASSERT_EQ(patch(path, 0, "abc")->status, 204);
    HttpClient c(port);  // accepted before the descriptors run out
    ASSERT_EQ(c.request("OPTIONS", "/api/tus/", "", kTus)->status, 204);
    std::optional<HttpResponse> r;
    {
      const OneFreeDescriptor limit;
      r = c.request("PATCH", path, "def", patchHeaders(3));
    }
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 500);
    EXPECT_THAT(r->body, HasSubstr(R"("reason":"save_failed")"));
    EXPECT_EQ(r->header("Upload-Offset"), "6");
    ASSERT_FALSE(host.failures().empty());
    EXPECT_EQ(host.failures().back().fileName, k.name);
    EXPECT_EQ(tmp.read("save/.parlix-tus-" + idOf(path) + ".upload"), "abcdef");
    EXPECT_FALSE(tmp.exists("save/" + k.name));

    std::optional<HttpResponse> h = head(path);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->status, 200);
    EXPECT_EQ(h->header("Upload-Offset"), "6");
    EXPECT_FALSE(h->header("Parlix-Stored-Name"));

    if (k.retryByRestart) {
      restartServer();
    } else {
      std::optional<HttpResponse> again = patch(path, 6, "");
      ASSERT_TRUE(again);
      EXPECT_EQ(again->status, 200);
      EXPECT_THAT(again->body, HasSubstr(R"("success":true})"));
    }
    EXPECT_EQ(tmp.read("save/" + k.name), "abcdef");
    EXPECT_EQ(head(path)->header("Parlix-Stored-Name"), k.name);
    EXPECT_THAT(stagedData(), IsEmpty());
  }
  EXPECT_EQ(host.stored().size(), 2U);
}

// The process dies right after the whole file got its name, before the
// upload's files were cleaned up: the next start finishes the clean-up and
// stores nothing again, and HEAD still names the file, after every restart
// until the upload expires.
TEST_F(TusEndpointTest, AStoreCutShortAfterNamingIsFinishedOnceAtTheNextStart) {
  const std::string photo = testimg::makeJpeg(testimg::photoLike(64, 48), {.quality = 100});
  struct Case {
    std::string name;
    std::string bytes;
    bool compress;  // the stored file is a new one, the staging file stays
  };
  const std::vector<Case> cases = {
      {"plain.txt", "as it came", false},
      {"photo.jpg", photo, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    host.changeSettings([&](ServerSettings& s) { s.compress.compressImages = k.compress; });
    storeOptions.stopAfterNaming = [](const std::string&) { return true; };
    restartServer();
    const size_t storedBefore = host.stored().size();
    const std::string path = createPath(k.bytes.size(), k.name);
    ASSERT_EQ(patch(path, 0, k.bytes)->status, 200);
    EXPECT_EQ(tmp.exists("save/.parlix-tus-" + idOf(path) + ".upload"), k.compress);

    storeOptions.stopAfterNaming = nullptr;
    restartServer();
    EXPECT_EQ(visible(), std::vector<std::string>{k.name});
    if (!k.compress) EXPECT_EQ(tmp.read("save/" + k.name), k.bytes);
    if (k.compress) EXPECT_LT(tmp.read("save/" + k.name).size(), k.bytes.size());
    EXPECT_EQ(staging(), std::vector<std::string>{".parlix-tus-" + idOf(path) + ".json"});
    EXPECT_EQ(host.stored().size(), storedBefore + 1);
    restartServer();
    std::optional<HttpResponse> h = head(path);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->status, 200);
    EXPECT_EQ(h->header("Upload-Offset"), std::to_string(k.bytes.size()));
    EXPECT_EQ(h->header("Parlix-Stored-Name"), k.name);
    EXPECT_EQ(patch(path, k.bytes.size(), "")->status, 204);  // nothing left to send

    now += 24 * 60 * 60;
    restartServer();
    EXPECT_THAT(staging(), IsEmpty());
    EXPECT_EQ(head(path)->status, 404);
    EXPECT_EQ(visible(), std::vector<std::string>{k.name});
    std::filesystem::remove(tmp.file("save/" + k.name));
  }
}

// The process dies after noting the upload as stored but before removing
// its data file (the store made a new file from it): the next start removes
// the data file and stores nothing again.
TEST_F(TusEndpointTest, ADataFileLeftBesideAStoredRecordGoesAtTheNextStart) {
  const std::string path = createPath(6, "kept.txt");
  ASSERT_EQ(patch(path, 0, "abcdef")->status, 200);
  tmp.write("save/.parlix-tus-" + idOf(path) + ".upload", "abcdef");
  restartServer();
  EXPECT_THAT(stagedData(), IsEmpty());
  EXPECT_EQ(visible(), std::vector<std::string>{"kept.txt"});
  EXPECT_EQ(head(path)->header("Parlix-Stored-Name"), "kept.txt");
  EXPECT_EQ(host.stored().size(), 1U);
}

// A journal that names a file that is not the upload's (another one took
// that name, or the crash came before the file took it) stores the upload
// again, beside what is there.
TEST_F(TusEndpointTest, AJournalNamingAnotherFileStoresTheUploadAgain) {
  const std::string path = createPath(6, "mine.txt");
  ASSERT_EQ(patch(path, 0, "abc")->status, 204);
  const std::string info = "save/.parlix-tus-" + idOf(path) + ".json";
  std::string text = tmp.read(info);
  text.insert(text.find('{') + 1, R"("storing": {"name": "mine.txt", "file": "1:1"},)");
  tmp.write(info, text);
  tmp.write("save/.parlix-tus-" + idOf(path) + ".upload", "abcdef");
  tmp.write("save/mine.txt", "theirs");

  restartServer();
  EXPECT_EQ(tmp.read("save/mine.txt"), "theirs");
  EXPECT_EQ(tmp.read("save/mine (1).txt"), "abcdef");
  EXPECT_EQ(head(path)->header("Parlix-Stored-Name"), "mine%20%281%29.txt");
}

}  // namespace
}  // namespace parlix

namespace parlix {
namespace {

using Unfinished = TusUploads::Unfinished;

// What the window lists of an unfinished upload, without its id.
std::tuple<std::string, uint64_t, uint64_t, std::time_t, bool> shown(const Unfinished& u) {
  return {u.fileName, u.received, u.length, u.created, u.busy};
}

// Only the uploads that have not arrived whole are listed, oldest first, from
// memory and read back after a restart alike; a stored upload, whose record
// stays in the folder for a day, is not among them, nor an expired one.
TEST_F(TusEndpointTest, UnfinishedUploadsAreThoseNotWhole) {
  const std::string half = createPath(10, "half.txt");
  ASSERT_EQ(patch(half, 0, "12345")->status, 204);
  now += 60;
  const std::string whole = createPath(3, "whole.txt");
  ASSERT_EQ(patch(whole, 0, "abc")->status, 200);
  const std::string nameless = createPath(4, "");
  ASSERT_EQ(staging().size(), 5U);  // the stored one keeps its record

  using Row = std::tuple<std::string, uint64_t, uint64_t, std::time_t, bool>;
  const std::vector<Row> expected{{"half.txt", 5, 10, 1'700'000'000, false}, {"", 0, 4, 1'700'000'060, false}};
  for (bool restarted : {false, true}) {
    if (restarted) restartServer();
    std::vector<Unfinished> list = server->unfinishedUploads();
    ASSERT_EQ(list.size(), 2U) << "restarted " << restarted;
    EXPECT_EQ(list[0].id, idOf(half));
    EXPECT_EQ(list[1].id, idOf(nameless));
    std::vector<Row> rows;
    for (const Unfinished& u : list) rows.push_back(shown(u));
    EXPECT_EQ(rows, expected) << "restarted " << restarted;
  }

  now += kTusLifetime;
  EXPECT_THAT(server->unfinishedUploads(), IsEmpty());
}

// Discarding at the user's word removes the staged bytes, as a DELETE would:
// HEAD answers 404 afterwards and the upload's row of uploads in flight ends.
// Anything but an unfinished upload is refused, and nothing else changes.
TEST_F(TusEndpointTest, DiscardRemovesAnUnfinishedUploadOnly) {
  const std::string half = createPath(10, "half.txt");
  ASSERT_EQ(patch(half, 0, "12345")->status, 204);
  const std::string whole = createPath(3, "whole.txt");
  ASSERT_EQ(patch(whole, 0, "abc")->status, 200);

  ASSERT_TRUE(server->discardUpload(idOf(half)).ok());
  EXPECT_EQ(staging(), std::vector<std::string>{".parlix-tus-" + idOf(whole) + ".json"});
  EXPECT_EQ(head(half)->status, 404);
  EXPECT_EQ(patch(half, 5, "67890")->status, 404);
  EXPECT_THAT(server->unfinishedUploads(), IsEmpty());
  EXPECT_TRUE(host.waitForProgress(
      [&](const UploadProgress& p) { return p.id == idOf(half) && p.phase == UploadProgress::Phase::done; }));
  EXPECT_TRUE(waitForLog("Resumable upload " + idOf(half) + " discarded from the computer"));

  const struct {
    std::string id;
    std::string error;
  } refused[] = {
      {idOf(half), "no such unfinished upload"},  // gone already
      {std::string(32, 'f'), "no such unfinished upload"},
      {"../../etc/passwd", "no such unfinished upload"},
      {idOf(whole), "it was stored already as whole.txt"},
  };
  for (const auto& c : refused) {
    Status s = server->discardUpload(c.id);
    ASSERT_FALSE(s.ok()) << c.id;
    EXPECT_THAT(s.error().message(), HasSubstr(c.error)) << c.id;
  }
  EXPECT_EQ(tmp.read("save/whole.txt"), "abc");
  EXPECT_EQ(head(whole)->header("Parlix-Stored-Name"), "whole.txt");
  EXPECT_THAT(host.failures(), IsEmpty());
}

// While a request sends an upload's bytes, a discard is refused with a reason
// the user can act on, and the upload goes on to be stored.
TEST_F(TusEndpointTest, DiscardRefusesAnUploadWhoseBytesArrive) {
  tusOptions.takeoverAfter = std::chrono::hours(1);  // however slow this machine
  restartServer();
  const std::string path = createPath(8, "busy.txt");
  HttpClient sending(port);
  ASSERT_TRUE(sending.send("PATCH " + path +
                           " HTTP/1.1\r\nHost: 127.0.0.1\r\nTus-Resumable: 1.0.0\r\nUpload-Offset: 0\r\n"
                           "Content-Type: application/offset+octet-stream\r\nContent-Length: 8\r\n\r\nAAAA"));
  ASSERT_TRUE(waitForOffset(path, "4"));
  std::vector<Unfinished> list = server->unfinishedUploads();
  ASSERT_EQ(list.size(), 1U);
  EXPECT_TRUE(list[0].busy);

  Status s = server->discardUpload(idOf(path));
  ASSERT_FALSE(s.ok());
  EXPECT_THAT(s.error().message(), HasSubstr("its bytes are arriving right now"));
  EXPECT_EQ(stagedData().size(), 1U);

  ASSERT_TRUE(sending.send("BBBB"));
  std::optional<HttpResponse> done = sending.readResponse(10s);
  ASSERT_TRUE(done);
  EXPECT_EQ(done->status, 200);
  EXPECT_EQ(tmp.read("save/busy.txt"), "AAAABBBB");
  EXPECT_THAT(server->unfinishedUploads(), IsEmpty());
}

}  // namespace
}  // namespace parlix
