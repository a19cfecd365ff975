// Every refusal of the resumable-upload endpoint, byte for byte: status,
// headers in their order, body and whether the connection closes after it.
// The endpoint is called directly, without a server, so that nothing a
// connection adds hides a change of the answer itself.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <future>
#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "server/tus_endpoint.h"
#include "server/tus_staging.h"
#include "support/capture_writer.h"
#include "support/log_capture.h"
#include "support/recording_hooks.h"
#include "support/temp_dir.h"

namespace parlix {
namespace {

using namespace std::chrono_literals;
using Headers = std::vector<std::pair<std::string, std::string>>;

// Holds the single response the endpoint wrote. The defaulted == compares headers in order, so a
// reordered header fails a case.
struct Answer {
  int status = 0;
  Headers headers;
  std::string body;
  bool close = false;
  bool operator==(const Answer&) const = default;
};

// GoogleTest finds this through argument-dependent lookup, so a failure prints the status, the
// close flag, one line per header and the quoted body.
void PrintTo(const Answer& a, std::ostream* os) {
  *os << a.status << (a.close ? " close" : " keep-alive") << "\n";
  for (const auto& [name, value] : a.headers) *os << "  " << name << ": " << value << "\n";
  *os << "  body: " << ::testing::PrintToString(a.body);
}

// The Tus-Resumable and Cache-Control pair always comes after any content headers. `plus` appends
// extras after it, so `plus(kText, {{"Allow", ...}})` puts Allow fifth.
const Headers kBare = {{"Tus-Resumable", "1.0.0"}, {"Cache-Control", "no-store"}};
const Headers kText = {{"Content-Type", "text/plain; charset=utf-8"},
                       {"X-Content-Type-Options", "nosniff"},
                       {"Tus-Resumable", "1.0.0"},
                       {"Cache-Control", "no-store"}};
const Headers kJson = {
    {"Content-Type", "application/json; charset=utf-8"}, {"Tus-Resumable", "1.0.0"}, {"Cache-Control", "no-store"}};

// `base` is taken by value, so the shared constants stay unchanged.
Headers plus(Headers base, const Headers& extra) {
  base.insert(base.end(), extra.begin(), extra.end());
  return base;
}

// A fixed start time makes the Upload-Expires text in the answers repeatable. `kExpires` is only
// right for uploads created while the clock still reads `kStart`.
constexpr std::time_t kStart = 1'700'000'000;
// Upload-Expires of an upload created at kStart.
constexpr const char* kExpires = "Wed, 15 Nov 2023 22:13:20 GMT";
constexpr const char* kUnknownId = "0123456789abcdef0123456789abcdef";

// A body of the given bytes that then ends, or breaks off as a lost
// connection does.
class BytesBody : public http::BodyReader {
 public:
  // `length` is only what `contentLength` reports and may differ from the bytes. `nullopt` acts as
  // a body without a declared length, and a smaller or larger value declares a mismatch.
  BytesBody(std::string bytes, std::optional<uint64_t> length, bool breaks)
      : bytes_(std::move(bytes)), length_(length), breaks_(breaks) {}
  Result<size_t> read(std::span<char> buf) override {
    // After the last byte, it either ends the stream with 0 or, when `breaks_` is set, fails as a
    // dropped connection does.
    if (at_ == bytes_.size()) {
      if (breaks_) return Error("connection reset by peer");
      return size_t{0};
    }
    // It copies as much as fits in `buf`, and `at_` keeps the position across reads.
    const size_t n = std::min(buf.size(), bytes_.size() - at_);
    std::copy_n(bytes_.data() + at_, n, buf.data());
    at_ += n;
    return n;
  }
  [[nodiscard]] std::optional<uint64_t> contentLength() const override { return length_; }

 private:
  std::string bytes_;
  std::optional<uint64_t> length_;
  bool breaks_;
  size_t at_ = 0;
};

// Gives its bytes, then waits for release() before it breaks off: the
// request holds its upload meanwhile.
class HeldBody : public http::BodyReader {
 public:
  explicit HeldBody(std::string bytes) : bytes_(std::move(bytes)) {}
  // The first read hands over all bytes at once, so `buf` must hold `bytes_.size()`. The second
  // read signals `waiting_`, blocks until `release()`, then fails. Each promise can be set only
  // once, so only two reads are expected.
  Result<size_t> read(std::span<char> buf) override {
    if (!given_) {
      given_ = true;
      std::copy_n(bytes_.data(), bytes_.size(), buf.data());
      return bytes_.size();
    }
    waiting_.set_value();
    released_.get_future().wait();
    return Error("connection reset by peer");
  }
  [[nodiscard]] std::optional<uint64_t> contentLength() const override { return std::nullopt; }
  // Waits up to 60 s. The future of `waiting_` can be taken once, so this is called at most once.
  bool waitUntilHeld() { return waiting_.get_future().wait_for(60s) == std::future_status::ready; }
  void release() { released_.set_value(); }

 private:
  std::string bytes_;
  bool given_ = false;
  std::promise<void> waiting_;
  std::promise<void> released_;
};

// What the path of a case names.
enum class Upload {
  unknown,   // an id nobody created
  partial,   // created with 6 bytes, 3 of them sent
  expired,   // partial, and past its expiry
  lostData,  // partial, and its data file gone from the folder
  finished,  // 6 bytes, stored
};

class TusAnswersTest : public ::testing::Test {
 protected:
  Answer send(const std::string& method, const std::string& path, Headers headers, http::BodyReader& body) {
    http::Request req;
    req.method = method;
    req.path = path;
    req.target = path;
    req.headers = std::move(headers);
    test::CaptureWriter w;
    if (!tus) tus = std::make_unique<TusEndpoint>(host.hooks(), StoreOptions{}, tusOptions);
    tus->handle(req, body, w);
    EXPECT_EQ(w.sent.size(), 1U) << "exactly one answer";
    if (w.sent.empty()) return {};
    const http::Response& r = w.sent.front();
    return Answer{r.status, r.headers, r.body, r.close};
  }
  // Declares a Content-Length equal to the body's size and never breaks off.
  Answer send(const std::string& method, const std::string& path, Headers headers, const std::string& body = "") {
    BytesBody b(body, body.size(), false);
    return send(method, path, std::move(headers), b);
  }

  // A new upload of length bytes (the first sent of them), in the state asked.
  std::string make(Upload upload) {
    // An unknown upload needs no request. Otherwise the POST declares 6 bytes, its Location header
    // gives the path, and a PATCH from offset 0 sends 3 or all 6 bytes. Sending all 6 stores the
    // file and answers 200, while a partial send answers 204.
    if (upload == Upload::unknown) return std::string(kTusPath) + "/" + kUnknownId;
    const Answer created = send("POST", std::string(kTusPath), {{"Tus-Resumable", "1.0.0"}, {"Upload-Length", "6"}});
    EXPECT_EQ(created.status, 201);
    std::string path;
    for (const auto& [name, value] : created.headers) {
      if (name == "Location") path = value;
    }
    const std::string sent = upload == Upload::finished ? "abcdef" : "abc";
    const Answer patched = send("PATCH", path, patchHeaders(0), sent);
    EXPECT_EQ(patched.status, upload == Upload::finished ? 200 : 204);
    // Moving the shared clock on by `kTusLifetime` expires only the uploads made before this step.
    // Uploads made later are created at the new time.
    if (upload == Upload::expired) now += kTusLifetime;
    if (upload == Upload::lostData) {
      // The id is what follows the last slash of the path. Its data file lives in the save folder
      // under `tusDataName(id)`.
      EXPECT_EQ(std::remove(tmp.file("save/" + tusDataName(path.substr(path.rfind('/') + 1))).c_str()), 0);
    }
    return path;
  }

  // The three headers every PATCH needs, with the offset written in decimal.
  static Headers patchHeaders(uint64_t offset) {
    return {{"Tus-Resumable", "1.0.0"},
            {"Upload-Offset", std::to_string(offset)},
            {"Content-Type", "application/offset+octet-stream"}};
  }

  test::LogCapture log;
  test::TempDir tmp;
  test::RecordingHooks host{{.saveDir = tmp.file("save"), .lang = "en", .compress = {}}};
  std::atomic<std::time_t> now{kStart};
  // The clock reads an atomic because requests on the sender threads below may read it while the
  // test thread waits.
  TusOptions tusOptions{.clock = [this] { return now.load(); }};
  std::unique_ptr<TusEndpoint> tus;  // made by the first request, with tusOptions
};

TEST_F(TusAnswersTest, RefusalsOfTheProtocol) {
  const Headers tus = {{"Tus-Resumable", "1.0.0"}};
  const std::string collection(kTusPath);
  struct Case {
    std::string name;
    Upload upload;  // what the path names; collection requests ignore it
    bool toCollection;
    std::string method;
    Headers headers;
    Answer want;
  };
  // Every PATCH refusal here closes the connection, while the HEAD, GET and DELETE refusals keep
  // it open. "PATCH at the end of a stored upload" is no refusal: it answers 204 with offset 6,
  // while an offset inside that upload gets 409.
  const std::vector<Case> cases = {
      {"another version",
       Upload::unknown,
       true,
       "POST",
       {{"Tus-Resumable", "0.2.2"}, {"Upload-Length", "5"}},
       {412, plus(kText, {{"Tus-Version", "1.0.0"}}), "Unsupported tus version\n", false}},
      {"GET of the collection",
       Upload::unknown,
       true,
       "GET",
       tus,
       {405, plus(kText, {{"Allow", "POST, OPTIONS"}}), "Method not allowed\n", false}},
      {"GET of an upload",
       Upload::partial,
       false,
       "GET",
       tus,
       {405, plus(kText, {{"Allow", "HEAD, PATCH, DELETE, OPTIONS"}}), "Method not allowed\n", false}},
      {"no length",
       Upload::unknown,
       true,
       "POST",
       tus,
       {400, kText, "Upload-Length is missing or not a number\n", true}},
      {"metadata too long",
       Upload::unknown,
       true,
       "POST",
       {{"Tus-Resumable", "1.0.0"}, {"Upload-Length", "3"}, {"Upload-Metadata", std::string(16 * 1024 + 1, 'n')}},
       {400, kText, "Upload-Metadata is too long\n", true}},
      {"HEAD of an unknown upload", Upload::unknown, false, "HEAD", tus, {404, kBare, "", false}},
      {"HEAD of an expired upload", Upload::expired, false, "HEAD", tus, {410, kBare, "", false}},
      {"HEAD of an upload that lost its data", Upload::lostData, false, "HEAD", tus, {404, kBare, "", false}},
      {"PATCH without the offset stream",
       Upload::partial,
       false,
       "PATCH",
       {{"Tus-Resumable", "1.0.0"}, {"Upload-Offset", "3"}},
       {415, kText, "PATCH needs Content-Type: application/offset+octet-stream\n", true}},
      {"PATCH without an offset",
       Upload::partial,
       false,
       "PATCH",
       {{"Tus-Resumable", "1.0.0"}, {"Content-Type", "application/offset+octet-stream"}},
       {400, kText, "Upload-Offset is missing or not a number\n", true}},
      {"PATCH of an unknown upload", Upload::unknown, false, "PATCH", patchHeaders(0), {404, kBare, "", true}},
      {"PATCH of an expired upload", Upload::expired, false, "PATCH", patchHeaders(3), {410, kBare, "", true}},
      {"PATCH of an upload that lost its data",
       Upload::lostData,
       false,
       "PATCH",
       patchHeaders(3),
       {404, kBare, "", true}},
      {"PATCH behind the offset",
       Upload::partial,
       false,
       "PATCH",
       patchHeaders(1),
       {409, plus(kBare, {{"Upload-Offset", "3"}}), "", true}},
      {"PATCH at the end of a stored upload",
       Upload::finished,
       false,
       "PATCH",
       patchHeaders(6),
       {204, plus(kBare, {{"Upload-Offset", "6"}}), "", true}},
      {"PATCH inside a stored upload",
       Upload::finished,
       false,
       "PATCH",
       patchHeaders(2),
       {409, plus(kBare, {{"Upload-Offset", "6"}}), "", true}},
      {"DELETE of an unknown upload", Upload::unknown, false, "DELETE", tus, {404, kBare, "", false}},
      {"DELETE of an expired upload", Upload::expired, false, "DELETE", tus, {410, kBare, "", false}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // Each case makes its own upload, so an upload's state never carries over to the next case.
    const std::string path = k.toCollection ? collection : make(k.upload);
    EXPECT_EQ(send(k.method, path, k.headers), k.want);
  }
  // The refusal of an id that cannot be one comes before any method.
  for (const std::string method : {"HEAD", "PATCH", "DELETE", "GET"}) {
    SCOPED_TRACE(method);
    EXPECT_EQ(send(method, collection + "/..%2f..%2fetc", patchHeaders(0), "x"),
              (Answer{404, kText, "404 page not found\n", false}));
  }
}

// Refusals that depend on the body: its declared length, its bytes running
// past the upload, and a body that breaks off.
TEST_F(TusAnswersTest, RefusalsOfTheBody) {
  // The Content-Type lets the creating POST carry its first bytes.
  const Headers creation = {
      {"Tus-Resumable", "1.0.0"}, {"Upload-Length", "6"}, {"Content-Type", "application/offset+octet-stream"}};
  const std::string collection(kTusPath);
  {
    SCOPED_TRACE("creation declaring more than its length");
    // A declared 8 bytes exceeds the Upload-Length of 6, so the request is refused from the
    // declared length alone. No Location comes back, so no upload is reported.
    BytesBody body("abcdefgh", 8, false);
    EXPECT_EQ(send("POST", collection, creation, body),
              (Answer{413, kText, "The body runs past Upload-Length\n", true}));
  }
  {
    SCOPED_TRACE("PATCH declaring more than is missing");
    const std::string path = make(Upload::partial);
    // With 3 of 6 bytes stored, a declared 4 exceeds the 3 missing. The answer is 413 with the
    // offset unchanged at 3 and the bare headers.
    BytesBody body("defg", 4, false);
    EXPECT_EQ(send("PATCH", path, patchHeaders(3), body),
              (Answer{413, plus(kBare, {{"Upload-Offset", "3"}}), "", true}));
  }
  {
    SCOPED_TRACE("chunked PATCH running past the length");
    const std::string path = make(Upload::partial);
    // Without a declared length the bytes are read. The reported offset of 6 shows that "def" was
    // kept before "g" ran past the length.
    BytesBody body("defg", std::nullopt, false);
    EXPECT_EQ(send("PATCH", path, patchHeaders(3), body),
              (Answer{413, plus(kText, {{"Upload-Offset", "6"}, {"Upload-Expires", kExpires}}),
                      "The body runs past Upload-Length\n", true}));
  }
  const std::string malformed =
      R"({"error":"The upload was cut off or malformed","reason":"malformed","success":false})"
      "\n";
  {
    SCOPED_TRACE("PATCH breaking off");
    const std::string path = make(Upload::partial);
    // The byte read before the break is kept, so the offset moves from 3 to 4, and the answer body
    // is JSON.
    BytesBody body("d", std::nullopt, true);
    EXPECT_EQ(send("PATCH", path, patchHeaders(3), body),
              (Answer{400, plus(kJson, {{"Upload-Offset", "4"}, {"Upload-Expires", kExpires}}), malformed, true}));
  }
  {
    SCOPED_TRACE("creation breaking off");
    BytesBody body("ab", std::nullopt, true);
    // The upload exists even though its creation broke off. Location sits at index 3, after
    // `kJson`'s three headers, and is copied from the answer because the id is not known in
    // advance.
    const Answer a = send("POST", collection, creation, body);
    ASSERT_EQ(a.headers.size(), 6U);
    const auto& [name, location] = a.headers[3];
    EXPECT_EQ(name, "Location");
    EXPECT_THAT(location, ::testing::StartsWith(collection + "/"));
    EXPECT_EQ(a,
              (Answer{400, plus(kJson, {{"Location", location}, {"Upload-Offset", "2"}, {"Upload-Expires", kExpires}}),
                      malformed, true}));
  }
}

// Refusals of the creation that come from the limits and the save folder.
TEST_F(TusAnswersTest, RefusalsOfTheCreation) {
  // This must be set before the first request, because the endpoint is created with `tusOptions`
  // on that request.
  tusOptions.maxUploads = 4;
  const std::string collection(kTusPath);
  const Headers tus = {{"Tus-Resumable", "1.0.0"}};
  // An Upload-Length one byte over the reported Tus-Max-Size is refused with 413 and a JSON body.
  EXPECT_EQ(
      send("POST", collection, plus(tus, {{"Upload-Length", "2147483649"}})),
      (Answer{
          413, plus(kJson, {{"Tus-Max-Size", "2147483648"}}),
          R"({"error":"Failed to parse upload. File may be too large (max 2GB).","reason":"too_large","success":false})"
          "\n",
          true}));
  // "a*b" is not base64, so the metadata parser's message appears in the 400.
  EXPECT_EQ(
      send("POST", collection, plus(tus, {{"Upload-Length", "3"}, {"Upload-Metadata", "filename a*b"}})),
      (Answer{400, kText, "Malformed Upload-Metadata: value of filename in Upload-Metadata is not base64\n", true}));

  // Four partial uploads reach `maxUploads`, so a fifth creation gets 503 with Retry-After.
  for (int i = 0; i < 4; ++i) make(Upload::partial);
  EXPECT_EQ(send("POST", collection, plus(tus, {{"Upload-Length", "3"}})),
            (Answer{503, plus(kText, {{"Retry-After", "60"}}), "Too many unfinished uploads\n", true}));

  tmp.write("afile", "not a folder");
  // The already-created endpoint sees the new save folder through the hooks. A file in its place
  // makes folder creation fail with 500 not_writable.
  host.changeSettings([&](ServerSettings& s) { s.saveDir = tmp.file("afile"); });
  EXPECT_EQ(send("POST", collection, plus(tus, {{"Upload-Length", "3"}})),
            (Answer{500, kJson,
                    R"({"error":"Failed to create save directory","reason":"not_writable","success":false})"
                    "\n",
                    true}));
}

// An upload that another request holds: one sending its bytes, or one
// storing the whole file.
TEST_F(TusAnswersTest, RefusalsWhileAnotherRequestHoldsTheUpload) {
  const Headers tus = {{"Tus-Resumable", "1.0.0"}};
  // A PATCH refused here leaves its body unread, so it closes the connection. HEAD and DELETE keep
  // it open.
  const Answer locked{423, kBare, "", false};
  const Answer lockedUnread{423, kBare, "", true};
  {
    SCOPED_TRACE("sending");
    const std::string path = make(Upload::partial);
    HeldBody held("d");
    // The sender's PATCH reads "d", then blocks inside `HeldBody` while holding the upload, and
    // `waitUntilHeld` confirms it has reached that point.
    std::thread sender([&] { (void)send("PATCH", path, patchHeaders(3), held); });
    // On a timeout the body is released and the thread joined before failing, because destroying a
    // joinable `std::thread` terminates the program.
    if (!held.waitUntilHeld()) {
      held.release();
      sender.join();
      FAIL() << "the first PATCH never held the upload";
    }
    EXPECT_EQ(send("PATCH", path, patchHeaders(4), "ef"), lockedUnread);
    EXPECT_EQ(send("DELETE", path, tus), locked);
    held.release();
    sender.join();
  }
  {
    SCOPED_TRACE("storing");
    const std::string path = make(Upload::partial);
    std::promise<void> entered;
    std::promise<void> leave;
    std::shared_future<void> left = leave.get_future().share();
    // This blocks the storing request inside its store step, after all 6 bytes have arrived. The
    // `shared_future` lets `wait` be called on the sender's thread.
    host.onStored([&](const UploadRecord&) {
      entered.set_value();
      left.wait();
    });
    std::thread sender([&] { (void)send("PATCH", path, patchHeaders(3), "def"); });
    if (entered.get_future().wait_for(60s) != std::future_status::ready) {
      leave.set_value();
      sender.join();
      FAIL() << "the file was never stored";
    }
    EXPECT_EQ(send("HEAD", path, tus), locked);
    // While the file is being stored, even a PATCH at the full offset of 6 gets 423, not the 204
    // that a stored upload gives.
    EXPECT_EQ(send("PATCH", path, patchHeaders(6), ""), lockedUnread);
    EXPECT_EQ(send("DELETE", path, tus), locked);
    leave.set_value();
    sender.join();
  }
}

}  // namespace
}  // namespace parlix
