// POST /api/upload driven through the FileServer's handler with an in-memory
// request body: the outcome table, the per-file failures, the three ways of
// storing, the JSON answer, the two settings snapshots, and what the save
// folder holds afterwards (no temporary file, nothing replaced or followed).
#include "server/upload_endpoint.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "imagecompress/imagecompress.h"
#include "platform/json.h"
#include "platform/log.h"
#include "server/naming.h"
#include "server/publish.h"
#include "server/upload_receive.h"
#include "server/upload_store.h"
#include "support/capture_writer.h"
#include "support/fed_interfaces.h"
#include "support/image_fixtures.h"
#include "support/log_capture.h"
#include "support/recording_hooks.h"
#include "support/temp_dir.h"
#include "support/whole_image.h"

namespace parlix {
namespace {

using test::compressImage;
using test::LogCapture;
using test::TempDir;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// Both the Content-Type header (kMultipart) and every delimiter that multipartBody writes use this
// boundary. A request whose header carries no boundary parameter therefore cannot be split, and is
// answered 400 malformed in OutcomeTable.
constexpr const char* kBoundary = "----parlixTestBoundary7MA4YWxk";
const std::string kMultipart = std::string("multipart/form-data; boundary=") + kBoundary;
// The expected answers are compared byte for byte, including the trailing newline. In every
// expected answer the keys appear in alphabetical order (count, error, failed, files, reason,
// success).
constexpr const char* kTooLarge =
    R"({"error":"Failed to parse upload. File may be too large (max 2GB).","reason":"too_large","success":false})"
    "\n";
constexpr const char* kMalformed =
    R"({"error":"The upload was cut off or malformed","reason":"malformed","success":false})"
    "\n";
// This one needs the json delimiter because its text contains `)"` after "1000". That sequence
// would end a plain R"(...)" literal early.
constexpr const char* kTooMany =
    R"json({"error":"Too many files in one upload (max 1000)","reason":"too_many_files","success":false})json"
    "\n";
// Large parts are sized in MiB so that they are held in their temporary file rather than in
// memory, for example 33 MiB in several tests.
constexpr uint64_t kMiB = 1024 * 1024;

// One part of a multipart body. Only parts under the field "files" that carry a filename count as
// uploads: the "files under another field" and "field without file name" cases both get "No files
// uploaded".
struct Part {
  std::string field;
  std::optional<std::string> fileName;  // nullopt: a plain field
  std::string content;
};

// Each part is written as "--boundary", a Content-Disposition line, a blank line, the raw content
// and CRLF, and the body ends with "--boundary--\r\n". Field names, file names and content are
// inserted unescaped, so a name with backslashes or angle brackets reaches the server exactly as
// given.
std::string multipartBody(const std::vector<Part>& parts) {
  std::string b;
  for (const Part& p : parts) {
    b += std::string("--") + kBoundary + "\r\nContent-Disposition: form-data; name=\"" + p.field + "\"";
    // Only file parts get the filename parameter and an octet-stream Content-Type. A plain field
    // has just its name.
    if (p.fileName) b += "; filename=\"" + *p.fileName + "\"\r\nContent-Type: application/octet-stream";
    b += "\r\n\r\n";
    b += p.content;
    b += "\r\n";
  }
  // The last ten bytes of any body built here fall inside this closing line: "--\r\n" is four of
  // them. So onePart minus ten bytes has no final delimiter, and the parser runs out of input.
  return b + "--" + kBoundary + "--\r\n";
}

// A file part under "files", the only field the endpoint takes uploads from.
Part file(std::string name, std::string content) { return Part{"files", std::move(name), std::move(content)}; }

// A request body held in memory (or its first size bytes), handed out in
// chunks of at most chunk bytes. onRead runs before each read with the number
// of bytes handed out so far; failAt makes the read that would pass that
// offset fail, as when the client goes away.
class FakeBody : public http::BodyReader {
 public:
  // The string is wrapped in a shared_ptr so that one large body can back several readers. The
  // temporary-file test shares a 33 MiB body across its cases this way.
  explicit FakeBody(std::string data) : FakeBody(std::make_shared<const std::string>(std::move(data))) {}
  // When size is given, both the bytes handed out and the declared Content-Length equal that
  // prefix length. A body cut this way still looks consistent at the header level; only the
  // multipart framing is incomplete.
  explicit FakeBody(std::shared_ptr<const std::string> data, std::optional<size_t> size = {})
      : declared(size.value_or(data->size())), data_(std::move(data)), size_(size.value_or(data_->size())) {}

  // Each call counts a read and runs onRead with the offset so far, then copies at most
  // min(buffer, remaining, chunk) bytes. It returns 0 once the prefix is used up, which signals
  // the end of the body.
  Result<size_t> read(std::span<char> buf) override {
    ++reads;
    if (onRead) onRead(offset_);
    size_t n = std::min({buf.size(), size_ - offset_, chunk});
    // The failure is checked before anything is copied, so offset_ does not move and every later
    // read fails the same way. Example: with size 1000, chunk 300 and failAt 800, the reads return
    // 300, 300, 200 and then fail, because reaching 900 would pass 800.
    if (failAt && offset_ + n > *failAt) return Error("connection reset by peer");
    std::copy_n(data_->data() + offset_, n, buf.data());
    offset_ += n;
    return n;
  }
  // Tests may reset declared to nullopt to mimic a chunked request, or raise it above the real
  // size to mimic an oversized claim.
  [[nodiscard]] std::optional<uint64_t> contentLength() const override { return declared; }
  [[nodiscard]] size_t size() const { return size_; }

  size_t chunk = 64 * 1024;
  std::function<void(size_t offset)> onRead;
  std::optional<size_t> failAt;
  std::optional<uint64_t> declared;  // the Content-Length the request declares
  // Failed reads are counted too. OutcomeTable expects 0 when the declared length is refused
  // before the body is touched.
  int reads = 0;

 private:
  std::shared_ptr<const std::string> data_;
  size_t size_;
  size_t offset_ = 0;
};

using test::CaptureWriter;

// Returns the first header whose name matches exactly (case-sensitive), or "" when there is none.
std::string header(const http::Response& r, std::string_view name) {
  for (const auto& [k, v] : r.headers) {
    if (k == name) return v;
  }
  return "";
}

// Names in a folder that a failed or finished upload must never leave.
std::vector<std::string> tempNames(const TempDir& tmp, const std::string& relative) {
  std::vector<std::string> out;
  for (const std::string& n : tmp.list(relative)) {
    if (n.starts_with(".parlix-")) out.push_back(n);
  }
  return out;
}

// Takes every name under which an upload of name could be stored: the name,
// its 9,999 numbered variants and the time-stamped names of the next minute,
// after which nothing more is tried once the numbered time-stamped names are
// switched off (StoreOptions::maxStampNumber 0).
void takeEveryCandidate(const std::string& dir, const std::string& name) {
  // The time-stamped range starts two seconds in the past and runs 60 seconds ahead. A clock tick
  // between this call and the store therefore still lands on a taken name.
  const std::time_t now = std::time(nullptr);
  std::vector<std::string> names;
  for (int n = 0; n <= kMaxNameNumber; ++n) names.push_back(candidateName(name, n, 0));
  for (std::time_t t = now - 2; t < now + 60; ++t) names.push_back(candidateName(name, kMaxNameNumber + 1, t));
  for (const std::string& n : names) {
    // O_CREAT without O_TRUNC or O_EXCL creates each file empty and leaves an existing one
    // untouched. Later checks expect a taken name such as b.txt or a.bin to read "".
    const int fd = ::open((dir + "/" + n).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    // ASSERT_GE returns only from this helper on failure, so callers keep running after a failed
    // create.
    ASSERT_GE(fd, 0) << n;
    ::close(fd);
  }
}

// Each test gets a fresh TempDir. The save folder lives at its "save" and does not exist until the
// endpoint creates it, or until a test calls makeDir so that it can fill the folder first.
class UploadEndpointTest : public ::testing::Test {
 protected:
  // A new UploadEndpoint is built for every request, so options changed by a test before post take
  // effect. An empty contentType sends no Content-Type header, as the "no content type" case
  // needs.
  http::Response post(FakeBody& body, const std::string& contentType = kMultipart, const std::string& method = "POST") {
    http::Request req;
    req.method = method;
    req.target = req.path = "/api/upload";
    if (!contentType.empty()) req.headers.emplace_back("Content-Type", contentType);
    CaptureWriter w;
    endpoint().handle(req, body, w);
    EXPECT_EQ(w.sent.size(), 1U) << "exactly one answer";
    // A default Response is returned when nothing was sent, so the caller's checks fail instead of
    // reading an empty vector.
    return w.sent.empty() ? http::Response{} : w.sent.front();
  }
  http::Response post(const std::vector<Part>& parts) {
    FakeBody body(multipartBody(parts));
    return post(body);
  }
  // Changes the settings that the server reads from now on.
  void changeSettings(const std::function<void(ServerSettings&)>& change) { host.changeSettings(change); }
  // The positional initializer sets compressImages, imageQuality and keepOriginal, and leaves
  // convertHeic at its default.
  void setCompression(bool on, bool keepOriginal, int64_t quality = 80) {
    changeSettings([&](ServerSettings& s) { s.compress = {on, quality, keepOriginal}; });
  }
  // The records of every stored file, newest first.
  std::vector<UploadRecord> storedRecords() {
    // Reversing gives newest first only because host.stored() lists the records in the order they
    // were stored.
    const std::vector<UploadRecord> stored = host.stored();
    return {stored.rbegin(), stored.rend()};
  }
  // The "fileName" of every record of a success answer, in order.
  static std::vector<std::string> answerNames(const http::Response& r) {
    std::vector<std::string> names;
    for (size_t pos = r.body.find("\"fileName\":\""); pos != std::string::npos;
         pos = r.body.find("\"fileName\":\"", pos + 1)) {
      // 12 is the length of the searched text `"fileName":"`. The name runs up to the next double
      // quote.
      const size_t start = pos + 12;
      names.push_back(r.body.substr(start, r.body.find('"', start) - start));
    }
    return names;
  }

  // Declaration order matters here: saveDir is computed from tmp, and host's settings are built
  // from saveDir.
  TempDir tmp;
  std::string saveDir = tmp.file("save");
  // The host starts with compression off, quality 80, English, and saves to "save".
  test::RecordingHooks host{{.saveDir = saveDir, .lang = "en", .compress = {.imageQuality = 80}}};
  // How the endpoint stores; a test changes it before its requests.
  StoreOptions options;
  // The endpoint reads its settings through host.hooks(), which is why changeSettings affects
  // later requests.
  UploadEndpoint endpoint() { return UploadEndpoint(host.hooks(), options); }
  // Every failure reported to the hook since the last call, as "name: reason".
  std::vector<std::string> takeFailures() {
    // This drains the host's failures, so each call sees only the failures since the previous
    // call. A failure reported without a file name reads as ": reason".
    std::vector<std::string> out;
    for (const UploadFailure& f : host.takeFailures())
      out.push_back(f.fileName + ": " + std::string(reasonCode(f.reason)));
    return out;
  }
};

// Every case runs on the same fixture, so settings are reset per case and the final checks cover
// everything the cases left behind. Only "one file" stores anything, which is why exactly one
// record is expected at the end.
TEST_F(UploadEndpointTest, OutcomeTable) {
  // A regular file is used as the save folder path, so creating the save directory fails with the
  // "Not a directory" log line.
  tmp.write("a-file", "x");
  const std::string onePart = multipartBody({file("a.txt", "abc")});
  struct Case {
    std::string name;
    std::string method = "POST";
    std::string saveDir;  // "" keeps the fixture's folder; "-" empties it
    std::string contentType = kMultipart;
    std::string body;
    std::optional<uint64_t> declared;  // Content-Length other than the body's size
    int status;
    std::string answer;  // exact body, or a prefix when it ends in "*"
    // Expected true for the refusals decided from the headers, the declared length or the part
    // count. Expected false where the body was read through.
    bool close = false;
    std::vector<std::string> logPrefixes;
  };
  const std::string parseLog = "Failed to parse multipart form: ";
  std::vector<Part> tooMany;
  // 1,001 plain fields, one more than the limit of 1000 named in kTooMany. Fields without a file
  // name count toward that limit.
  for (int i = 0; i < 1001; ++i) tooMany.push_back(Part{"f" + std::to_string(i), std::nullopt, "v"});
  // More body follows the refused part: the connection is closed after the answer.
  tooMany.push_back(file("late.bin", std::string(256 * 1024, 'l')));
  // "lower-case post" getting 405 shows that the method must match "POST" exactly. "declared over
  // 2 GiB" uses 2147483649, which is 2^31 + 1, one byte past 2 GiB.
  const std::vector<Case> cases = {
      {"GET", "GET", "", kMultipart, onePart, {}, 405, "Method not allowed\n"},
      {"lower-case post", "post", "", kMultipart, onePart, {}, 405, "Method not allowed\n"},
      {"no save folder",
       "POST",
       "-",
       kMultipart,
       onePart,
       {},
       500,
       R"({"error":"Save directory not configured","reason":"save_failed","success":false})"
       "\n"},
      {"save folder is a file",
       "POST",
       tmp.file("a-file"),
       kMultipart,
       onePart,
       {},
       500,
       R"({"error":"Failed to create save directory","reason":"not_writable","success":false})"
       "\n",
       false,
       {"Failed to create save directory: mkdir " + tmp.file("a-file") + ": Not a directory"}},
      {"JSON body", "POST", "", "application/json", R"({"files":[]})", {}, 400, kMalformed, true, {parseLog}},
      {"no content type", "POST", "", "", onePart, {}, 400, kMalformed, true, {parseLog}},
      {"no boundary", "POST", "", "multipart/form-data", onePart, {}, 400, kMalformed, true, {parseLog}},
      {"files under another field",
       "POST",
       "",
       kMultipart,
       multipartBody({{"file", "a.txt", "abc"}}),
       {},
       400,
       R"({"error":"No files uploaded"})"
       "\n"},
      {"field without file name",
       "POST",
       "",
       kMultipart,
       multipartBody({{"files", std::nullopt, "abc"}}),
       {},
       400,
       R"({"error":"No files uploaded"})"
       "\n"},
      {"body cut short",
       "POST",
       "",
       kMultipart,
       onePart.substr(0, onePart.size() - 10),
       {},
       400,
       kMalformed,
       false,
       {parseLog + "multipart: "}},
      {"malformed framing",
       "POST",
       "",
       kMultipart,
       std::string("--") + kBoundary + " x\r\n" + onePart,
       {},
       400,
       kMalformed,
       false,
       {parseLog}},
      {"1,001 parts", "POST", "", kMultipart, multipartBody(tooMany), {}, 400, kTooMany, true, {parseLog}},
      {"declared over 2 GiB", "POST", "", kMultipart, onePart, 2147483649ULL, 400, kTooLarge, true, {parseLog}},
      {"one file",
       "POST",
       "",
       kMultipart,
       onePart,
       {},
       200,
       R"({"count":1,"files":[{"fileName":"a.txt",*)",
       false,
       {"File saved: " + saveDir + "/a.txt (3 bytes)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    changeSettings([&](ServerSettings& cfg) {
      // "" keeps the fixture folder, "-" clears saveDir to test the unconfigured case, and any
      // other value is used as the path. Settings persist between cases, so every case sets its
      // own folder.
      cfg.saveDir = c.saveDir.empty() ? saveDir : c.saveDir == "-" ? "" : c.saveDir;
    });
    FakeBody body(c.body);
    if (c.declared) body.declared = c.declared;
    LogCapture log;
    // A fresh LogCapture per case, so the prefixes are matched only against this request's lines.
    http::Response r = post(body, c.contentType, c.method);
    EXPECT_EQ(r.status, c.status);
    // A trailing "*" turns the expected answer into a prefix. This is used where the answer
    // carries a timestamp.
    if (c.answer.ends_with('*')) {
      EXPECT_THAT(r.body, StartsWith(c.answer.substr(0, c.answer.size() - 1)));
    } else {
      EXPECT_EQ(r.body, c.answer);
    }
    // The 405 answer is the only plain-text one and carries nosniff. Every other answer is JSON.
    if (c.status == 405) {
      EXPECT_EQ(header(r, "Content-Type"), "text/plain; charset=utf-8");
      EXPECT_EQ(header(r, "X-Content-Type-Options"), "nosniff");
    } else {
      EXPECT_EQ(header(r, "Content-Type"), "application/json; charset=utf-8");
    }
    EXPECT_EQ(r.close, c.close);
    std::vector<std::string> lines = log.lines();
    // ASSERT_EQ ends the whole test on a count mismatch, and the printed lines show what was
    // logged instead.
    ASSERT_EQ(lines.size(), c.logPrefixes.size()) << ::testing::PrintToString(lines);
    for (size_t i = 0; i < lines.size(); ++i) EXPECT_THAT(lines[i], StartsWith(c.logPrefixes[i]));
    if (c.declared) {
      // A declared length over the cap is refused from the header alone, before any read.
      EXPECT_EQ(body.reads, 0) << "a body declared too large is not read";
    }
  }
  // No case, failed or successful, may leave a temporary name in the save folder.
  EXPECT_THAT(tempNames(tmp, "save"), IsEmpty());
  EXPECT_EQ(storedRecords().size(), 1U);
}

TEST_F(UploadEndpointTest, AnswerIsCompactJsonWithEscapes) {
  // A folder name with a backslash shows the escaping of Windows-style paths.
  saveDir = tmp.file("C:\\Photos");
  changeSettings([&](ServerSettings& s) { s.saveDir = saveDir; });
  LogCapture log;
  // The stored name keeps only the text after the last backslash, "<a&b>.txt", and turns both
  // angle brackets into "_", giving "_a&b_.txt".
  http::Response r = post({file("C:\\Users\\me\\<a&b>.txt", "abc")});
  ASSERT_EQ(r.status, 200);
  std::vector<UploadRecord> history = storedRecords();
  ASSERT_EQ(history.size(), 1U);
  EXPECT_EQ(history[0].fileName, "_a&b_.txt");
  EXPECT_EQ(r.body, R"({"count":1,"files":[{"fileName":"_a\u0026b_.txt","size":3,"timestamp":")" +
                        history[0].timestamp + R"(","savePath":")" + tmp.path() +
                        R"(/C:\\Photos/_a\u0026b_.txt"}],"success":true})"
                        "\n");
  EXPECT_EQ(header(r, "Content-Type"), "application/json; charset=utf-8");
}

TEST_F(UploadEndpointTest, SameNameTwiceIsStoredTwiceInOrderAndRecordedBeforeLogging) {
  // Each success line is logged after its record entered the history.
  std::vector<std::pair<std::string, size_t>> lines;
  // Each log line is stored with the record count at the moment it is logged. Count 1 on the first
  // line shows the record was added before "File saved" was written.
  LogSink previous = setLogSink([&](std::string_view line) { lines.emplace_back(line, storedRecords().size()); });
  http::Response r = post({file("a.txt", "first"), file("a.txt", "second!")});
  // The previous sink is restored before any assertion can end the test.
  setLogSink(previous);

  ASSERT_EQ(r.status, 200);
  EXPECT_THAT(r.body, StartsWith(R"({"count":2,"files":[{"fileName":"a.txt","size":5,)"));
  // The second upload of "a.txt" gets "a (1).txt", and answer order follows part order.
  EXPECT_THAT(answerNames(r), ElementsAre("a.txt", "a (1).txt"));
  EXPECT_THAT(r.body, HasSubstr(R"("savePath":")" + saveDir + R"(/a (1).txt"}],"success":true})"));
  EXPECT_EQ(tmp.read("save/a.txt"), "first");
  EXPECT_EQ(tmp.read("save/a (1).txt"), "second!");
  EXPECT_THAT(lines, ElementsAre(std::pair{"File saved: " + saveDir + "/a.txt (5 bytes)", size_t{1}},
                                 std::pair{"File saved: " + saveDir + "/a (1).txt (7 bytes)", size_t{2}}));
  std::vector<UploadRecord> history = storedRecords();
  ASSERT_EQ(history.size(), 2U);
  EXPECT_EQ(history[0].fileName, "a (1).txt");  // newest first
  EXPECT_EQ(history[0].size, 7);
  EXPECT_EQ(history[0].savePath, saveDir + "/a (1).txt");
  EXPECT_FALSE(history[0].compressed);
  // A file stored as it came has compressed false and originalSize 0. Only recompression fills
  // originalSize.
  EXPECT_EQ(history[0].originalSize, 0);
}

TEST_F(UploadEndpointTest, FilesNotStoredMakeAFailureAnswerThatListsBoth) {
  // The folder must exist before takeEveryCandidate can create the taken names in it.
  tmp.makeDir("save");
  takeEveryCandidate(saveDir, "b.txt");
  // With maxStampNumber 0 no further names are tried after the taken ones, so storing b.txt fails.
  options.maxStampNumber = 0;
  // The failure line names the first candidate, saveDir + "/b.txt", even though every candidate
  // was tried.
  const std::string failed = "Failed to create file " + saveDir + "/b.txt: failed to store b.txt: ";
  {
    LogCapture log;
    http::Response r = post({file("a.txt", "A"), file("b.txt", "B"), file("c.txt", "C")});
    // One failed file makes the whole answer 500 even though a.txt and c.txt were stored. count is
    // 2, counting only stored files.
    EXPECT_EQ(r.status, 500);
    EXPECT_THAT(r.body, StartsWith(R"({"count":2,"error":"Failed to save the upload",)"
                                   R"("failed":[{"fileName":"b.txt","reason":"save_failed"}],"files":[)"));
    EXPECT_THAT(r.body, testing::EndsWith(R"(}],"reason":"save_failed","success":false})"
                                          "\n"));
    // b.txt comes first because the "failed" list precedes "files" in the answer.
    EXPECT_THAT(answerNames(r), ElementsAre("b.txt", "a.txt", "c.txt"));
    EXPECT_THAT(log.lines(), ElementsAre(StartsWith("File saved: " + saveDir + "/a.txt"), StartsWith(failed),
                                         StartsWith("File saved: " + saveDir + "/c.txt")));
    EXPECT_THAT(takeFailures(), ElementsAre("b.txt: save_failed"));
  }
  {
    // Nothing stored: the list of stored files is empty, the names are the
    // cleaned ones.
    LogCapture log;
    // "dir/b.txt" is cleaned to "b.txt", so both parts compete for the same taken names and both
    // fail.
    http::Response r = post({file("b.txt", "1"), file("dir/b.txt", "2")});
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.body, R"({"count":0,"error":"Failed to save the upload","failed":[{"fileName":"b.txt","reason":)"
                      R"("save_failed"},{"fileName":"b.txt","reason":"save_failed"}],"files":[],"reason":)"
                      R"("save_failed","success":false})"
                      "\n");
    EXPECT_THAT(log.lines(), ElementsAre(StartsWith(failed), StartsWith(failed)));
    EXPECT_THAT(takeFailures(), ElementsAre("b.txt: save_failed", "b.txt: save_failed"));
  }
  // The taken b.txt still reads "", so a failed store never wrote into an existing file.
  EXPECT_EQ(tmp.read("save/b.txt"), "");
  EXPECT_THAT(tempNames(tmp, "save"), IsEmpty());
  // Only a.txt and c.txt from the first request entered the history.
  EXPECT_EQ(storedRecords().size(), 2U);
}

// Failures of the whole request, not only of single files, reach the failure hook.
TEST_F(UploadEndpointTest, WholeUploadFailuresReachTheWindowToo) {
  tmp.write("a-file", "x");
  const std::string onePart = multipartBody({file("a.txt", "abc")});
  LogCapture log;
  FakeBody cut(onePart.substr(0, onePart.size() - 10));
  EXPECT_EQ(post(cut).status, 400);
  changeSettings([&](ServerSettings& s) { s.saveDir = tmp.file("a-file"); });
  FakeBody blocked(onePart);
  EXPECT_EQ(post(blocked).status, 500);
  changeSettings([&](ServerSettings& s) { s.saveDir = ""; });
  FakeBody unset(onePart);
  EXPECT_EQ(post(unset).status, 500);
  // The cut body names the file whose part had begun; the folder failures
  // come before any part is read, and this request sent no names along.
  EXPECT_THAT(takeFailures(), ElementsAre("a.txt: malformed", ": not_writable", ": save_failed"));
}

// Images for the recompression cases.
struct Images {
  std::string photo = testimg::makeJpeg(testimg::photoLike(320, 240), {.quality = 98});
  std::string webp = testimg::makeWebp(testimg::photoLike(64, 48), testimg::WebpKind::lossless);
  // An 8-bit RGB PNG at zlib level 9. The precondition in RecompressionWays checks that
  // re-encoding it does not shrink it.
  std::string flatPng = [] {
    testimg::PngLayout layout = testimg::pngOf(64, 64, PNG_COLOR_TYPE_RGB, 8);
    layout.level = 9;
    return testimg::makePng(layout);
  }();
  // The two leading bytes of the photo followed by 500 filler bytes, 502 bytes in all, as the
  // "x.jpg (502 bytes)" log line expects.
  std::string damaged = photo.substr(0, 2) + std::string(500, '\x55');
  // An Android motion photo: the picture, then a video after its end marker.
  std::string motion = photo +
                       std::string(
                           "\0\0\0\x18"
                           "ftypmp42",
                           12) +
                       std::string(4096, 'v');
};

// The table covers each recompression outcome and checks the answer, the stored records, the exact
// folder contents and the log lines.
TEST_F(UploadEndpointTest, RecompressionWays) {
  const Images img;
  {
    // Preconditions: the PNG does not get smaller, the photo does.
    std::optional<LogCapture> quiet(std::in_place);
    ASSERT_FALSE(compressImage(img.flatPng, "flat.png", 80)->didCompress);
    ASSERT_TRUE(compressImage(img.photo, "photo.jpeg", 80)->didCompress);
  }
  // Each expected log line that contains d has it replaced with the case's folder path before
  // matching.
  const std::string d = "<dir>/";  // the case's save folder
  struct Stored {
    std::string name;
    std::string bytes;  // "" when re-encoded
  };
  struct Case {
    std::string name;
    bool compress;
    bool keepOriginal;
    std::vector<Part> parts;
    // A file counts as "compressed" when its record says so, "kept" when it was not compressed but
    // has originalSize set (the PNG case), and "plain" otherwise.
    std::string answer;            // members of the records after "timestamp", in order, "|" between files
    std::vector<Stored> stored;    // every file in the folder afterwards, sorted by name
    std::vector<std::string> log;  // prefixes of the log lines
  };
  const std::vector<Case> cases = {
      {"photo.jpeg shrinks, with a copy",
       true,
       true,
       {file("photo.jpeg", img.photo)},
       "photo.jpg compressed",
       {{"photo.jpg", ""}, {"photo_original.jpeg", img.photo}},
       {"Original copy saved: " + d + "photo_original.jpeg (" + std::to_string(img.photo.size()) + " bytes)",
        "File saved (compressed): " + d + "photo.jpg (" + std::to_string(img.photo.size()) + " bytes → "}},
      {"photo.JPG keeps its name",
       true,
       false,
       {file("photo.JPG", img.photo)},
       "photo.JPG compressed",
       {{"photo.JPG", ""}},
       {"File saved (compressed): " + d + "photo.JPG ("}},
      {"pic.webp becomes pic.jpg",
       true,
       true,
       {file("pic.webp", img.webp)},
       "pic.jpg compressed",
       {{"pic.jpg", ""}, {"pic_original.webp", img.webp}},
       {"Original copy saved: " + d + "pic_original.webp", "File saved (compressed): " + d + "pic.jpg ("}},
      {"PNG not smaller",
       true,
       true,
       {file("flat.png", img.flatPng)},
       "flat.png kept",
       {{"flat.png", img.flatPng}, {"flat_original.png", img.flatPng}},
       {"Compression did not reduce size for flat.png", "Original copy saved: " + d + "flat_original.png",
        "File saved (no size reduction): " + d + "flat.png (" + std::to_string(img.flatPng.size()) + " bytes)"}},
      {"damaged x.jpg",
       true,
       true,
       {file("x.jpg", img.damaged)},
       "x.jpg plain",
       {{"x.jpg", img.damaged}},
       {"Compression failed for x.jpg: failed to decode .jpg image: ",
        "File saved (compression failed, original): " + d + "x.jpg (502 bytes)"}},
      {"motion.jpg keeps its video",
       true,
       true,
       {file("motion.jpg", img.motion)},
       "motion.jpg plain",
       {{"motion.jpg", img.motion}},
       {"Compression skipped for motion.jpg: it carries data after the end of the image, storing it as it came",
        "File saved (stored as it came: data after the image): " + d + "motion.jpg (" +
            std::to_string(img.motion.size()) + " bytes)"}},
      {"compression off",
       false,
       true,
       {file("photo.jpeg", img.photo), file("pic.webp", img.webp)},
       "photo.jpeg plain|pic.webp plain",
       {{"photo.jpeg", img.photo}, {"pic.webp", img.webp}},
       {"File saved: " + d + "photo.jpeg", "File saved: " + d + "pic.webp"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh folder per case, so folder.list() shows only this case's files.
    TempDir folder;
    changeSettings([&](ServerSettings& cfg) { cfg.saveDir = folder.path(); });
    setCompression(c.compress, c.keepOriginal);
    LogCapture log;
    http::Response r = post(c.parts);
    ASSERT_EQ(r.status, 200);

    // The records, checked against the files they describe.
    std::vector<UploadRecord> history = storedRecords();
    // The history keeps every case's records. Reversing to oldest first and then keeping the last
    // parts.size() entries leaves this case's records in part order.
    std::reverse(history.begin(), history.end());
    history.erase(history.begin(), history.end() - static_cast<long>(c.parts.size()));
    std::vector<std::string> summary;
    for (size_t i = 0; i < history.size(); ++i) {
      const UploadRecord& rec = history[i];
      const std::string original = c.parts[i].content;
      const std::string onDisk = folder.read(rec.fileName);
      EXPECT_EQ(rec.savePath, folder.file(rec.fileName));
      EXPECT_EQ(rec.size, static_cast<int64_t>(onDisk.size()));
      if (rec.compressed) {
        EXPECT_EQ(rec.originalSize, static_cast<int64_t>(original.size()));
        // A re-encoded file must begin with the JPEG start-of-image marker FF D8 and must differ
        // from the upload.
        EXPECT_EQ(onDisk.substr(0, 2), "\xFF\xD8");
        EXPECT_NE(onDisk, original);
        summary.push_back(rec.fileName + " compressed");
      } else if (rec.originalSize != 0) {
        EXPECT_EQ(rec.originalSize, static_cast<int64_t>(original.size()));
        summary.push_back(rec.fileName + " kept");
      } else {
        summary.push_back(rec.fileName + " plain");
      }
      // Each record, encoded alone, must appear verbatim inside the answer.
      EXPECT_THAT(r.body, HasSubstr(json::encode(toJson(rec))));
    }
    std::string joined;
    for (const std::string& s : summary) joined += (joined.empty() ? "" : "|") + s;
    EXPECT_EQ(joined, c.answer);

    std::vector<std::string> names;
    for (const Stored& s : c.stored) {
      names.push_back(s.name);
      if (!s.bytes.empty()) {
        EXPECT_EQ(folder.read(s.name), s.bytes) << s.name;
      }
    }
    // Matching the whole listing also proves that no copy appears when keepOriginal is off and no
    // temporary file remains.
    EXPECT_EQ(folder.list(), names);

    std::vector<std::string> lines = log.lines();
    ASSERT_EQ(lines.size(), c.log.size()) << ::testing::PrintToString(lines);
    for (size_t i = 0; i < lines.size(); ++i) {
      std::string want = c.log[i];
      // Only the first occurrence is replaced, since each expected line holds at most one.
      if (size_t at = want.find(d); at != std::string::npos) want.replace(at, d.size(), folder.path() + "/");
      EXPECT_THAT(lines[i], StartsWith(want)) << i;
    }
    // The settings are pointed back to the fixture folder before this case's TempDir is destroyed.
    changeSettings([&](ServerSettings& cfg) { cfg.saveDir = tmp.file("save"); });
  }
}

// HEIC photos on their own switch, and uploads stored as they came from the
// part's own temporary file (parts over the in-memory budget spill to one).
TEST_F(UploadEndpointTest, HeicConversionAndUploadsKeptFromTheirTemporaryFile) {
  // An empty result means the heif-enc run failed, and the ASSERT ends the test.
  const std::string heic = testimg::makeHeic(testimg::photoLike(96, 64));
  ASSERT_FALSE(heic.empty()) << "heif-enc failed";
  // 33 MiB of filler after the JPEG start marker, so the part is held in its temporary file and
  // still fails to decode.
  const std::string bigDamaged = "\xFF\xD8" + std::string(33 * kMiB, '\x55');
  struct Case {
    const char* label;
    CompressSettings settings;
    Part part;
    std::vector<std::string> files;  // the folder afterwards, sorted
    std::string kept;                // the file that holds the upload unchanged, "" for none
    bool compressed;
    std::vector<std::string> log;  // prefixes of the log lines
  };
  const std::vector<Case> cases = {
      {"converted, the original kept beside it",
       {.compressImages = false, .imageQuality = 85, .keepOriginal = true, .convertHeic = true},
       file("IMG_0042.HEIC", heic),
       {"IMG_0042.jpg", "IMG_0042_original.HEIC"},
       "IMG_0042_original.HEIC",
       true,
       {"Original copy saved: ", "File saved (compressed): "}},
      {"conversion off: stored as it came, compression or not",
       {.compressImages = true, .imageQuality = 85, .keepOriginal = true, .convertHeic = false},
       file("IMG_0043.heic", heic),
       {"IMG_0043.heic"},
       "IMG_0043.heic",
       false,
       {"File saved: "}},
      {"a HEIC that does not decode is stored as it came",
       {.compressImages = false, .imageQuality = 85, .keepOriginal = false, .convertHeic = true},
       file("broken.heif", heic.substr(0, heic.size() / 3)),
       {"broken.heif"},
       "broken.heif",
       false,
       {"Compression failed for broken.heif: failed to decode .heif image: ", "File saved (compression failed, "}},
      {"a spilled upload that does not decode is stored as it came",
       {.compressImages = true, .imageQuality = 85, .keepOriginal = true, .convertHeic = false},
       file("big.jpg", bigDamaged),
       {"big.jpg"},
       "big.jpg",
       false,
       {"Compression failed for big.jpg: failed to decode .jpg image: ", "File saved (compression failed, "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir folder;
    changeSettings([&](ServerSettings& cfg) {
      cfg.saveDir = folder.path();
      cfg.compress = c.settings;
    });
    LogCapture log;
    // With umask 0, the observed mode bits are exactly the ones the code asks for. The old umask
    // comes back right after the request.
    const mode_t old = ::umask(0);
    http::Response r = post({c.part});
    ::umask(old);
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(folder.list(), c.files);
    if (!c.kept.empty()) {
      EXPECT_TRUE(folder.read(c.kept) == c.part.content) << c.kept;
    }
    std::vector<UploadRecord> history = storedRecords();
    ASSERT_FALSE(history.empty());
    const UploadRecord& rec = history.front();
    EXPECT_EQ(rec.fileName, c.files.front());
    EXPECT_EQ(rec.compressed, c.compressed);
    struct stat st {};
    ASSERT_EQ(::stat(folder.file(rec.fileName).c_str(), &st), 0);
    // Files the recompression stores are 0644, even the upload's own file.
    const bool plain = c.log.front() == "File saved: ";
    EXPECT_EQ(st.st_mode & 07777, plain ? 0666U : 0644U);
    if (c.compressed) {
      // The converted JPEG must decode to the HEIC's 96x64 size, and its record keeps the HEIC's
      // size as originalSize.
      testimg::Raw out = testimg::decodeJpeg(folder.read(rec.fileName));
      EXPECT_EQ(out.w, 96U);
      EXPECT_EQ(out.h, 64U);
      EXPECT_EQ(rec.originalSize, static_cast<int64_t>(heic.size()));
    }
    std::vector<std::string> lines = log.lines();
    ASSERT_EQ(lines.size(), c.log.size()) << ::testing::PrintToString(lines);
    for (size_t i = 0; i < lines.size(); ++i) EXPECT_THAT(lines[i], StartsWith(c.log[i])) << i;
    changeSettings([&](ServerSettings& cfg) { cfg.saveDir = tmp.file("save"); });
  }
}

// The disk fills while the re-encoded image is written (a file size limit
// stands in for it): the upload, which fits, is stored as it came, and
// nothing of the partial output stays behind.
TEST_F(UploadEndpointTest, AnOutputThatDoesNotFitLeavesTheUploadAsItCame) {
  // A small lossy WebP whose JPEG is far larger.
  const std::string webp = testimg::makeWebp(testimg::photoLike(640, 480), testimg::WebpKind::lossy, 5);
  // The WebP must fit under the 64 KiB file size limit set below, so only the larger JPEG output
  // hits the limit.
  ASSERT_LT(webp.size(), 40U * 1024);
  changeSettings([&](ServerSettings& cfg) { cfg.compress = {true, 95, false}; });
  LogCapture log;
  struct rlimit old {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  // Only the soft limit is lowered. The hard limit is kept so that the old value can be restored.
  const struct rlimit small { 64 * 1024, old.rlim_max };
  // SIGXFSZ is ignored so that a write past RLIMIT_FSIZE fails with an error instead of ending the
  // process.
  void (*oldHandler)(int) = ::signal(SIGXFSZ, SIG_IGN);
  // The limit and the handler are restored right after the request, before any ASSERT could end
  // the test with them still in force.
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  http::Response r = post({file("sticker.webp", webp)});
  ::setrlimit(RLIMIT_FSIZE, &old);
  ::signal(SIGXFSZ, oldHandler);
  ASSERT_EQ(r.status, 200);
  EXPECT_THAT(answerNames(r), ElementsAre("sticker.webp"));
  // The upload keeps its own name and bytes. The listing shows that no partial JPEG and no
  // temporary file remain.
  EXPECT_EQ(tmp.read("save/sticker.webp"), webp);
  EXPECT_EQ(tmp.list("save"), (std::vector<std::string>{"sticker.webp"}));
  std::vector<std::string> lines = log.lines();
  ASSERT_EQ(lines.size(), 2U) << ::testing::PrintToString(lines);
  EXPECT_THAT(lines[0], StartsWith("Compression failed for sticker.webp: failed to write the recompressed image: "));
  EXPECT_THAT(lines[1], StartsWith("File saved (compression failed, original): "));
}

TEST_F(UploadEndpointTest, FailingWholeFileWritesOnTheRecompressionWay) {
  const Images img;
  // Compression and original copies are on, so each upload has two files to write.
  setCompression(true, true);
  tmp.makeDir("save");
  const std::string d = saveDir + "/";
  struct Case {
    std::string upload;
    std::string content;
    std::string taken;  // every candidate of this name is taken
    std::vector<std::string> stored;
    std::vector<std::string> log;
    int status = 500;  // 200 when the file itself was stored
  };
  // one: the copy's names are taken, yet the compressed file is stored, so the answer is 200. two:
  // the copy is written and the .jpg names are taken, so 500. three: decoding fails and the
  // fallback's names are taken, so 500.
  const std::vector<Case> cases = {
      {"one.jpeg",
       img.photo,
       "one_original.jpeg",
       {"one.jpg"},
       {"Failed to save original copy " + d + "one_original.jpeg: failed to store one_original.jpeg: ",
        "File saved (compressed): " + d + "one.jpg"},
       200},
      {"two.jpeg",
       img.photo,
       "two.jpg",
       {},
       {"Original copy saved: " + d + "two_original.jpeg", "Failed to write compressed file " + d + "two.jpg: "}},
      {"three.jpg",
       img.damaged,
       "three.jpg",
       {},
       {"Compression failed for three.jpg", "Failed to write fallback file " + d + "three.jpg: "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.upload);
    // Taken names pile up over the cases. Each case takes a different name, so earlier ones do not
    // affect it.
    takeEveryCandidate(saveDir, c.taken);
    options.maxStampNumber = 0;
    LogCapture log;
    http::Response r = post({file(c.upload, c.content)});
    EXPECT_EQ(r.status, c.status);
    std::vector<std::string> named = answerNames(r);
    // A failure answer lists the file that was not stored first, under "failed", before the stored
    // ones.
    if (c.status != 200) {
      // The answer names the file that was not stored first.
      ASSERT_FALSE(named.empty());
      EXPECT_EQ(named.front(), c.upload);
      named.erase(named.begin());
    }
    EXPECT_THAT(named, ElementsAreArray(c.stored));
    std::vector<std::string> lines = log.lines();
    ASSERT_EQ(lines.size(), c.log.size()) << ::testing::PrintToString(lines);
    for (size_t i = 0; i < lines.size(); ++i) EXPECT_THAT(lines[i], StartsWith(c.log[i]));
  }
  // two's copy, written before its compressed file failed, stays.
  EXPECT_EQ(tmp.read("save/two_original.jpeg"), img.photo) << "a copy already written stays";
  EXPECT_THAT(tempNames(tmp, "save"), IsEmpty());
}

TEST_F(UploadEndpointTest, SettingsAreCopiedAtTheirTwoMoments) {
  const Images img;
  // Both compression settings start off. Only changes made while the body arrives can switch them
  // on.
  setCompression(false, false);
  const std::string elsewhere = tmp.file("elsewhere");

  // While the body arrives: a new folder (too late for this request) and
  // compression on (in time for it).
  FakeBody body(multipartBody({file("one.jpeg", img.photo), file("two.jpeg", img.photo)}));
  // With 4096-byte chunks, the onRead call at offset 4096 falls before the second read, while the
  // body is still arriving.
  body.chunk = 4096;
  body.onRead = [&](size_t offset) {
    if (offset == 4096) {
      changeSettings([&](ServerSettings& s) {
        // The change of folder comes too late: "elsewhere" is never created and both files land in
        // "save".
        s.saveDir = elsewhere;
        s.compress.compressImages = true;
        s.compress.keepOriginal = true;
      });
    }
  };
  // Once the first file is stored: everything off again, too late for the
  // second file.
  host.onStored([&](const UploadRecord&) {
    changeSettings([&](ServerSettings& s) {
      s.compress.compressImages = false;
      s.compress.keepOriginal = false;
    });
  });
  LogCapture log;
  http::Response r = post(body);
  ASSERT_EQ(r.status, 200);
  EXPECT_THAT(answerNames(r), ElementsAre("one.jpg", "two.jpg"));
  EXPECT_EQ(tmp.list("save"),
            (std::vector<std::string>{"one.jpg", "one_original.jpeg", "two.jpg", "two_original.jpeg"}));
  EXPECT_FALSE(tmp.exists("elsewhere"));
}

TEST_F(UploadEndpointTest, EveryPartGoesToItsTemporaryFileAsItArrives) {
  const Images img;
  setCompression(true, false);
  // Hidden names make each temporary file visible in a listing of the folder.
  options.tempKind = TempFile::Kind::HiddenName;  // hidden names show what went to disk
  // Large or small, stored as it came or recompressed: each file is on disk
  // before the body has ended, none waits in memory.
  const std::string big(32 * kMiB - 3000, 'b');
  const std::string spilledText(5000, 's');
  FakeBody body(multipartBody(
      {file("big.bin", big), file("photo.jpeg", img.photo), file("spilled.txt", spilledText), file("s.txt", "x")}));
  size_t spilled = 0;
  body.onRead = [&](size_t offset) {
    // Samples when the next read will reach the end of the body. The last sample before the end
    // wins, and it must see one temporary file per part, four.
    if (offset + body.chunk >= body.size()) spilled = tempNames(tmp, "save").size();
  };
  LogCapture log;
  http::Response r = post(body);
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(spilled, 4U);
  EXPECT_THAT(answerNames(r), ElementsAre("big.bin", "photo.jpg", "spilled.txt", "s.txt"));
  EXPECT_EQ(tmp.read("save/big.bin"), big);
  EXPECT_EQ(tmp.read("save/spilled.txt"), spilledText);
  EXPECT_EQ(tmp.read("save/s.txt"), "x");
  // photo.jpeg was recompressed to photo.jpg, so its record carries the upload's size as
  // originalSize.
  EXPECT_THAT(r.body, HasSubstr(R"("originalSize":)" + std::to_string(img.photo.size())));
  // keepOriginal is off, so no copy appears, and no temporary name is left.
  EXPECT_THAT(tmp.list("save"), ElementsAre("big.bin", "photo.jpg", "s.txt", "spilled.txt"));
}

TEST_F(UploadEndpointTest, FilesGetTheirPermissionBits) {
  const Images img;
  setCompression(true, true);
  LogCapture log;
  const mode_t old = ::umask(0);
  http::Response r = post({file("a.txt", "abc"), file("photo.jpeg", img.photo), file("x.jpg", img.damaged)});
  ::umask(old);
  ASSERT_EQ(r.status, 200);
  auto mode = [&](const std::string& name) {
    struct stat st {};
    EXPECT_EQ(::stat(tmp.file("save/" + name).c_str(), &st), 0) << name;
    return st.st_mode & 07777;
  };
  // mode("") stats the save folder itself, which the endpoint created at 0755.
  EXPECT_EQ(mode(""), 0755U);
  // a.txt is stored as it came and gets 0666. The recompressed file, its copy and the fallback for
  // the damaged JPEG all get 0644.
  EXPECT_EQ(mode("a.txt"), 0666U);
  EXPECT_EQ(mode("photo.jpg"), 0644U);
  EXPECT_EQ(mode("photo_original.jpeg"), 0644U);
  EXPECT_EQ(mode("x.jpg"), 0644U);
}

TEST_F(UploadEndpointTest, DanglingSymlinksAreNeverFollowed) {
  const Images img;
  setCompression(true, true);
  tmp.makeDir("save");
  LogCapture log;
  // Each link points to an outside-* path that does not exist, so the links dangle.
  for (const char* name : {"a.txt", "big.bin", "photo.jpg", "photo_original.jpeg"}) {
    ASSERT_EQ(
        ::symlink(tmp.file(std::string("outside-") + name).c_str(), tmp.file("save/" + std::string(name)).c_str()), 0);
  }
  http::Response r =
      post({file("a.txt", "abc"), file("big.bin", std::string(33 * kMiB, 'z')), file("photo.jpeg", img.photo)});
  ASSERT_EQ(r.status, 200);
  // A name held by a dangling link counts as taken, so each upload gets its "(1)" name. big.bin is
  // 33 MiB, so the name check also covers a part kept in its temporary file.
  EXPECT_THAT(answerNames(r), ElementsAre("a (1).txt", "big (1).bin", "photo (1).jpg"));
  EXPECT_EQ(tmp.read("save/a (1).txt"), "abc");
  EXPECT_EQ(tmp.read("save/photo_original (1).jpeg"), img.photo);
  // Nothing was created through a link: the only entry in the test folder is "save".
  EXPECT_EQ(tmp.list(""), (std::vector<std::string>{"save"}));
}

TEST_F(UploadEndpointTest, ParallelUploadsOfOneNameKeepEveryFile) {
  constexpr int kUploads = 20;
  LogCapture log;
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int i = 0; i < kUploads; ++i) {
    // Each thread has its own endpoint, request, body and writer. Only the host and the save
    // folder are shared.
    threads.emplace_back([&, i] {
      http::Request req;
      req.method = "POST";
      req.target = req.path = "/api/upload";
      req.headers.emplace_back("Content-Type", kMultipart);
      // Each upload is 64 KiB of one letter, 'A' + i, so A through T are all different.
      FakeBody body(multipartBody({file("same.txt", std::string(64 * 1024, static_cast<char>('A' + i)))}));
      CaptureWriter w;
      endpoint().handle(req, body, w);
      if (w.sent.size() == 1 && w.sent[0].status == 200) ++ok;
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(ok, kUploads);
  std::vector<std::string> names = tmp.list("save");
  ASSERT_EQ(names.size(), static_cast<size_t>(kUploads));
  std::set<char> contents;
  for (const std::string& n : names) {
    std::string content = tmp.read("save/" + n);
    ASSERT_EQ(content.size(), 64U * 1024) << n;
    // A uniform file shows that no two uploads were mixed into one. Twenty distinct letters show
    // that none was overwritten.
    EXPECT_EQ(content, std::string(content.size(), content[0])) << n;
    contents.insert(content[0]);
  }
  EXPECT_EQ(contents.size(), static_cast<size_t>(kUploads)) << "every upload kept its own file";
}

// Every way out leaves no temporary file, with unnamed temporary files and
// with the hidden names of file systems that have none.
class UploadTempFilesTest : public UploadEndpointTest, public ::testing::WithParamInterface<bool> {};

TEST_P(UploadTempFilesTest, NoTemporaryFileOutlivesTheRequest) {
  // With Auto, no temporary name is expected to appear in the folder while reading. With
  // HiddenName, at least one is.
  options.tempKind = GetParam() ? TempFile::Kind::Auto : TempFile::Kind::HiddenName;
  // Both files go to temporary files; the request ends while b.txt arrives.
  const auto body = std::make_shared<const std::string>(
      multipartBody({file("a.bin", std::string(33 * kMiB, 'q')), file("b.txt", std::string(100, 'b'))}));
  struct Case {
    std::string name;
    size_t size;  // of the body as it arrives
    std::optional<size_t> failAt;
    std::string taken;  // every candidate of this name is taken
    int status;
  };
  const std::vector<Case> cases = {
      {"cut short", body->size() - 100, {}, "", 400},
      {"client gone", body->size(), body->size() - 100, "", 400},
      {"failing file", body->size(), {}, "a.bin", 500},
  };
  tmp.makeDir("save");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.taken.empty()) {
      takeEveryCandidate(saveDir, c.taken);
      // Set only when a name is taken, so that the earlier cases do not cap the time-stamped
      // names.
      options.maxStampNumber = 0;
    }
    FakeBody reader(body, c.size);
    reader.failAt = c.failAt;
    size_t seenWhileReading = 0;
    reader.onRead = [&](size_t offset) {
      // Samples the folder once the reads come within 200 bytes plus one chunk of the end, while
      // b.txt's part is arriving.
      if (offset + reader.chunk >= reader.size() - 200) seenWhileReading = tempNames(tmp, "save").size();
    };
    LogCapture log;
    http::Response r = post(reader);
    EXPECT_EQ(r.status, c.status);
    EXPECT_THAT(tempNames(tmp, "save"), IsEmpty());
    // The hidden names were really used (and so really removed): a.bin's,
    // and b.txt's once its first bytes had arrived.
    if (GetParam()) {
      EXPECT_EQ(seenWhileReading, 0U);
    } else {
      EXPECT_GE(seenWhileReading, 1U);
    }
  }
  // a.bin stays as takeEveryCandidate made it, empty. b.txt holds the 100 bytes stored in the
  // failing-file case, the only case that stores anything.
  EXPECT_EQ(tmp.read("save/a.bin"), "") << "the taken name keeps its own content";
  EXPECT_EQ(tmp.read("save/b.txt"), std::string(100, 'b'));
}

// The suffixes name the two temporary-file kinds in the test names.
INSTANTIATE_TEST_SUITE_P(Naming, UploadTempFilesTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Unnamed" : "Hidden"; });

TEST(UploadReceiveTest, BodyPastTheCapFailsAndLeavesTheRestUnread) {
  TempDir tmp;
  const std::string body = multipartBody({file("a.bin", std::string(5000, 'a'))});
  FakeBody reader(body);
  // With no declared length, the cap can only be enforced while the body is being read.
  reader.declared.reset();  // chunked: the size is only known at the end
  reader.chunk = 1000;
  http::Request req;
  req.headers.emplace_back("Content-Type", kMultipart);
  MultipartLimits limits;
  limits.maxBodyBytes = 3000;
  // With a 3000-byte cap and 1000-byte chunks, three reads are within the cap and the fourth goes
  // past it. This is why at most four reads may happen.
  ReceivedUpload got = receiveUpload(req, reader, tmp.path(), {}, limits);
  ASSERT_FALSE(got.error.ok());
  EXPECT_THAT(got.error->message(), HasSubstr("multipart: "));
  // The rest of the body stays unread, so the body is reported as not ended. No temporary file is
  // left in tmp.
  EXPECT_FALSE(got.bodyEnded);
  EXPECT_LE(reader.reads, 4);
  EXPECT_THAT(tmp.list(), IsEmpty());
}

}  // namespace
}  // namespace parlix
