// POST /api/upload through the real HTTP server on 127.0.0.1 with a real
// client: the answers as they go over the wire, the connection closed after a
// refused body, and no temporary file left when the client goes away or the
// server stops in the middle of a body.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "server/file_server.h"
#include "server/upload_store.h"
#include "support/fed_interfaces.h"
#include "support/http_client.h"
#include "support/log_capture.h"
#include "support/recording_hooks.h"
#include "support/temp_dir.h"

namespace parlix {
namespace {

using namespace std::chrono_literals;
using test::HttpClient;
using test::HttpResponse;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// The same boundary must appear in the Content-Type header and in every delimiter that filePart
// and closing write.
constexpr const char* kBoundary = "b0undary";
const std::string kMultipart = std::string("multipart/form-data; boundary=") + kBoundary;

// Builds one file part, ending in CRLF, without the closing delimiter. Tests can therefore send a
// form that stops after any part.
std::string filePart(const std::string& field, const std::string& name, const std::string& content) {
  return std::string("--") + kBoundary + "\r\nContent-Disposition: form-data; name=\"" + field + "\"; filename=\"" +
         name + "\"\r\n\r\n" + content + "\r\n";
}
// The final delimiter ends the form; without it, the server treats the body as cut off.
std::string closing() { return std::string("--") + kBoundary + "--\r\n"; }

class UploadEndpointServerTest : public ::testing::Test {
 protected:
  // Each test begins with default StoreOptions; a test that needs other options calls startServer
  // again.
  void SetUp() override { startServer({}); }
  // The result is discarded, so a stop that misses its deadline does not fail the teardown.
  void TearDown() override { (void)server->stop(); }
  void startServer(StoreOptions options) {
    // The running server is stopped before the new one replaces it.
    if (server) (void)server->stop();
    server = std::make_unique<FileServer>(host.hooks(), test::wlan(), FileServerOptions{.store = options, .tus = {}});
    ASSERT_TRUE(server->start().ok());
    // The port is read only after start succeeds; every request the tests make goes to it.
    port = server->port();
  }

  // Temporary files are recognised by the ".parlix-" prefix. The list is empty while the save
  // directory does not exist yet.
  std::vector<std::string> tempNames() const {
    std::vector<std::string> out;
    if (!tmp.exists("save")) return out;
    for (const std::string& n : tmp.list("save")) {
      if (n.starts_with(".parlix-")) out.push_back(n);
    }
    return out;
  }
  // Waits until a log line starts with prefix.
  bool waitForLog(const std::string& prefix, std::chrono::milliseconds timeout = 10s) {
    // Polls the captured log every 5 ms and gives false once the timeout passes without a match.
    for (auto end = std::chrono::steady_clock::now() + timeout; std::chrono::steady_clock::now() < end;) {
      for (const std::string& l : log.lines()) {
        if (l.starts_with(prefix)) return true;
      }
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }

  test::LogCapture log;
  test::TempDir tmp;
  // Members initialise in declaration order, so tmp exists before saveDir is taken from it, and
  // saveDir is set before host receives it.
  std::string saveDir = tmp.file("save");
  // The hooks record progress reports, stored files and failures, which the tests read back.
  test::RecordingHooks host{{.saveDir = saveDir, .lang = "en", .compress = {.imageQuality = 80}}};
  std::unique_ptr<FileServer> server;
  int port = 0;
};

TEST_F(UploadEndpointServerTest, AnswersOverTheWire) {
  const std::string upload = filePart("files", "a&b.txt", "hello") + filePart("files", "a&b.txt", "again") + closing();
  struct Case {
    std::string name;
    std::string method;
    std::string contentType;
    std::string body;
    int status;
    std::string contentTypeHeader;
    std::string answer;  // a prefix of the body
  };
  // The "other field" case uses the field "file" instead of "files", so it counts as no files
  // uploaded. The "two files" answer is checked only up to the timestamp, whose value varies.
  const std::vector<Case> cases = {
      {"GET", "GET", "", "", 405, "text/plain; charset=utf-8", "Method not allowed\n"},
      {"JSON", "POST", "application/json", "{}", 400, "application/json; charset=utf-8",
       R"({"error":"The upload was cut off or malformed","reason":"malformed","success":false})"
       "\n"},
      {"other field", "POST", kMultipart, filePart("file", "a.txt", "x") + closing(), 400,
       "application/json; charset=utf-8",
       R"({"error":"No files uploaded"})"
       "\n"},
      {"two files", "POST", kMultipart, upload, 200, "application/json; charset=utf-8",
       R"({"count":2,"files":[{"fileName":"a\u0026b.txt","size":5,"timestamp":")"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    test::Headers headers;
    // GET sends no Content-Type header at all.
    if (!k.contentType.empty()) headers.emplace_back("Content-Type", k.contentType);
    std::optional<HttpResponse> r = test::httpRequest(port, k.method, "/api/upload", k.body, headers);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, k.status);
    EXPECT_EQ(r->header("Content-Type"), k.contentTypeHeader);
    EXPECT_THAT(r->body, StartsWith(k.answer));
    // Every answer, whether JSON or plain text, ends with a newline.
    EXPECT_EQ(r->body.back(), '\n');
  }
  EXPECT_EQ(tmp.read("save/a&b.txt"), "hello");
  EXPECT_EQ(tmp.read("save/a&b (1).txt"), "again");
}

// A form's upload is reported while it arrives: the file whose bytes
// arrive, the bytes of the whole body, and one last report once its files
// are stored.
TEST_F(UploadEndpointServerTest, ProgressNamesTheFileWhoseBytesArrive) {
  const std::string first = filePart("files", "first.jpg", "11111");
  const std::string second = filePart("files", "second.jpg", "22222") + closing();
  const std::string body = first + second;
  HttpClient c(port);
  // Content-Length declares the whole body, but only the first part is sent, so the server keeps
  // waiting for the rest.
  ASSERT_TRUE(c.send("POST /api/upload HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: phone-test/2\r\nContent-Type: " +
                     kMultipart + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + first));
  // The second part is held back until a report names first.jpg. This proves that reports arrive
  // while the body is still incomplete.
  ASSERT_TRUE(host.waitForProgress([](const UploadProgress& p) { return p.fileName == "first.jpg"; }));
  ASSERT_TRUE(c.send(second));
  std::optional<HttpResponse> r = c.readResponse();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);

  const std::vector<UploadProgress> reports = host.progress();
  // There must be at least three reports: the first at zero bytes, one naming a file, and the
  // final done report.
  ASSERT_GE(reports.size(), 3U);
  for (const UploadProgress& p : reports) {
    EXPECT_EQ(p.id, reports.front().id);
    EXPECT_EQ(p.total, body.size());
    EXPECT_EQ(p.userAgent, "phone-test/2");
    EXPECT_EQ(p.remoteIp, "127.0.0.1");
  }
  EXPECT_EQ(reports.front().received, 0U);
  EXPECT_EQ(reports.back().phase, UploadProgress::Phase::done);
  EXPECT_EQ(reports.back().fileName, "second.jpg");
  // The done report counts every byte of the body and names the last file received.
  EXPECT_EQ(reports.back().received, body.size());
  // The last report comes once the files are stored.
  EXPECT_EQ(host.stored().size(), 2U);
}

TEST_F(UploadEndpointServerTest, BodyDeclaredOver2GiBIsRefusedAndTheConnectionClosed) {
  HttpClient c(port);
  // 2147483649 is 2^31 + 1, one byte over 2 GiB. The rest of the body is never sent, so the
  // refusal rests on the declared length alone.
  ASSERT_TRUE(c.send("POST /api/upload HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: " + kMultipart +
                     "\r\nContent-Length: 2147483649\r\n\r\n" + filePart("files", "a.txt", "x")));
  std::optional<HttpResponse> r = c.readResponse(10s);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 400);
  EXPECT_EQ(
      r->body,
      R"({"error":"Failed to parse upload. File may be too large (max 2GB).","reason":"too_large","success":false})"
      "\n");
  // The unread body cannot be skipped, so the server closes the connection after answering.
  EXPECT_EQ(r->header("Connection"), "close");
  EXPECT_TRUE(c.waitClosed());
  EXPECT_THAT(log.lines(), testing::Contains(StartsWith("Failed to parse multipart form: multipart: ")));
}

// A form refused as a whole still names its files: those whose part had
// begun when the body broke off, or before any part was read, the names the
// page sent along in Parlix-File-Names.
TEST_F(UploadEndpointServerTest, WholeFormRefusalsNameTheirFiles) {
  struct Case {
    std::string name;
    std::string headers;  // extra request headers
    std::string contentLength;
    std::string body;  // the client closes after it
    std::vector<std::string> fileNames;
    UploadFailureReason reason;
  };
  // The first part is complete. The second part has its headers and only two bytes of content, and
  // the declared Content-Length of 100000 is never reached.
  const std::string half = filePart("files", "IMG_0001.jpg", "done") + "--" + kBoundary +
                           "\r\nContent-Disposition: form-data; name=\"files\"; filename=\"VID 2.mp4\"\r\n\r\nxx";
  // The sent names are percent-decoded. Empty entries and the entry with a bad escape produce no
  // failure, and "a%2Fb.txt" becomes "b.txt". With nothing sent along, a single failure with an
  // empty name is expected.
  const std::vector<Case> cases = {
      {"cut in the second file", "", "100000", half, {"IMG_0001.jpg", "VID 2.mp4"}, UploadFailureReason::malformed},
      {"declared too large, names sent along",
       "Parlix-File-Names: IMG_0001.jpg, %E8%A6%8B%E7%A9%8D%E6%9B%B8.pdf,,bad%zz,a%2Fb.txt\r\n",
       "2147483649",
       "",
       {"IMG_0001.jpg", "見積書.pdf", "b.txt"},
       UploadFailureReason::tooLarge},
      {"declared too large, nothing sent along", "", "2147483649", "", {""}, UploadFailureReason::tooLarge},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    (void)host.takeFailures();
    HttpClient c(port);
    ASSERT_TRUE(c.send("POST /api/upload HTTP/1.1\r\nHost: 127.0.0.1\r\n" + k.headers + "Content-Type: " + kMultipart +
                       "\r\nContent-Length: " + k.contentLength + "\r\n\r\n" + k.body));
    // For a cut-off body, the client closes so that the server's read fails. A declared size that
    // is too large is answered without the body being read.
    if (k.reason == UploadFailureReason::malformed) {
      c.close();
    } else {
      ASSERT_TRUE(c.readResponse(10s));
    }
    std::vector<UploadFailure> failures;
    // Failures may be recorded after the response or the close, so this polls for up to 60 s until
    // the expected count has arrived.
    for (auto end = std::chrono::steady_clock::now() + 60s;
         failures.size() < k.fileNames.size() && std::chrono::steady_clock::now() < end;) {
      std::vector<UploadFailure> more = host.takeFailures();
      failures.insert(failures.end(), more.begin(), more.end());
      if (failures.size() < k.fileNames.size()) std::this_thread::sleep_for(5ms);
    }
    std::vector<std::string> names;
    for (const UploadFailure& f : failures) {
      names.push_back(f.fileName);
      EXPECT_EQ(f.reason, k.reason);
    }
    // The names must arrive in the order the files appear in the form.
    EXPECT_EQ(names, k.fileNames);
  }
}

// The client goes away while a part that went to a temporary file is still
// arriving, with the server running or after it stopped (a graceful stop
// lets the request run on). Hidden names make the files visible.
TEST_F(UploadEndpointServerTest, NoTemporaryFileOutlivesAnUnfinishedBody) {
  // The server restarts with hidden temporary names so that tempNames can list them.
  startServer(StoreOptions{.tempKind = TempFile::Kind::HiddenName});
  // 40 << 20 is 41943040 bytes, a part that the check below expects to be written to a temporary
  // file.
  const std::string head = filePart("files", "big.bin", std::string(40 << 20, 'x'));
  for (const bool stopServer : {false, true}) {
    SCOPED_TRACE(stopServer ? "server stops" : "client gone");
    log.clear();
    HttpClient c(port);
    ASSERT_TRUE(c.send("POST /api/upload HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: " + kMultipart +
                       "\r\nContent-Length: " + std::to_string(head.size() + 100) + "\r\n\r\n"));
    // The last 1000 bytes of the part are held back, leaving the temporary file open while its
    // part is still arriving.
    ASSERT_TRUE(c.send(head.substr(0, head.size() - 1000)));
    for (auto end = std::chrono::steady_clock::now() + 10s;
         tempNames().empty() && std::chrono::steady_clock::now() < end;) {
      std::this_thread::sleep_for(5ms);
    }
    ASSERT_EQ(tempNames().size(), 1U) << "the part went to a temporary file";
    if (stopServer) {
      // The handler is still awaiting the body when the stop deadline passes, so stop reports
      // failure.
      EXPECT_FALSE(server->stop().ok()) << "the deadline passes while the body is awaited";
      // Past the deadline the upload is broken off; Stop returns once its
      // handler has ended and removed the temporary file.
      EXPECT_THAT(tempNames(), IsEmpty());
    }
    // Closing the client makes the body read fail; the log line then shows that the handler has
    // seen the failure.
    c.close();
    EXPECT_TRUE(waitForLog("Failed to parse multipart form: failed to read request body: "));
    EXPECT_THAT(tempNames(), IsEmpty());
  }
  // Neither run stored anything in the save directory.
  EXPECT_THAT(tmp.list("save"), IsEmpty());
}

}  // namespace
}  // namespace parlix

namespace parlix {
namespace {

// Every request passes the check of its Host header, and uploads the check
// of their Origin, before any handler runs.
TEST_F(UploadEndpointServerTest, OtherSitesAndOtherHostNamesAreRefused) {
  const std::string own = "127.0.0.1:" + std::to_string(port);
  const std::string body = filePart("files", "x.txt", "x") + closing();
  struct Case {
    std::string what;
    std::string method;
    std::string target;
    std::string host;
    std::string origin;  // "" for none
    int status;
    std::string answer;  // a prefix of the body
  };
  const std::string crossSite = R"({"error":"Cross-site upload refused","reason":"cross_site","success":false})"
                                "\n";
  // The Origin must match the Host exactly, port included, while a request without an Origin is
  // accepted. The upload page is served whatever the Origin. A Host that is not one of the
  // server's addresses is refused with plain text, whatever the path.
  const std::vector<Case> cases = {
      {"own origin", "POST", "/api/upload", own, "http://" + own, 200, R"({"count":1,)"},
      {"LAN address", "POST", "/api/upload", "192.168.77.1:" + std::to_string(port),
       "http://192.168.77.1:" + std::to_string(port), 200, R"({"count":1,)"},
      {"no Origin", "POST", "/api/upload", own, "", 200, R"({"count":1,)"},
      {"another site", "POST", "/api/upload", own, "http://evil.example", 403, crossSite},
      {"another port", "POST", "/api/upload", own, "http://127.0.0.1:1", 403, crossSite},
      {"page for another site", "GET", "/upload", own, "http://evil.example", 200, "<!DOCTYPE html>"},
      {"rebound name, page", "GET", "/upload", "evil.example:" + std::to_string(port), "", 403, "Forbidden\n"},
      {"rebound name, upload", "POST", "/api/upload", "evil.example", "", 403, "Forbidden\n"},
      {"rebound name, unknown path", "GET", "/x", "evil.example", "", 403, "Forbidden\n"},
      {"address of no interface", "GET", "/upload", "192.168.77.2:" + std::to_string(port), "", 403, "Forbidden\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HttpClient client(port);
    // The Host header comes from the case, so requests can claim a name or address other than the
    // one connected to.
    std::string req = c.method + " " + c.target + " HTTP/1.1\r\nHost: " + c.host + "\r\n";
    if (!c.origin.empty()) req += "Origin: " + c.origin + "\r\n";
    if (c.method == "POST") {
      req += "Content-Type: " + kMultipart + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    } else {
      req += "\r\n";
    }
    ASSERT_TRUE(client.send(req));
    std::optional<HttpResponse> r = client.readResponse(10s);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status);
    EXPECT_THAT(r->body, StartsWith(c.answer));
  }
  // The own-origin, LAN-address and no-Origin cases each store one x.txt, leaving three files in
  // the save directory.
  EXPECT_EQ(tmp.list("save").size(), 3U) << "only the three allowed uploads were stored";
}

}  // namespace
}  // namespace parlix
