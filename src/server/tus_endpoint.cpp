// /api/tus/: resumable uploads by the tus 1.0.0 protocol (core, creation,
// creation-with-upload, termination, expiration). A client creates an upload
// with POST to the collection, sends its bytes with PATCH to the upload's
// address (as many requests as it takes), asks with HEAD how much arrived
// after a broken connection, and may end it with DELETE. The bytes go
// straight into the upload's staging file in the save folder (tus_staging.h);
// when the last one arrives the file is stored exactly as a file of
// /api/upload is (upload_store.h), and the answer carries the same JSON.
// The same guards as /api/upload apply: same origin only (no CORS), the
// access key, the server's connection limits.

#include <charconv>
#include <memory>
#include <span>
#include <string>
#include <utility>

#include "platform/ascii.h"
#include "platform/fd_io.h"
#include "platform/kept_file.h"
#include "platform/log.h"
#include "platform/winpath.h"
#include "server/access_key.h"
#include "server/file_server.h"
#include "server/multipart_form.h"
#include "server/naming.h"
#include "server/tus_metadata.h"
#include "server/upload_json.h"
#include "server/upload_receive.h"
#include "server/upload_store.h"

namespace parlix {
namespace {

constexpr std::string_view kTusVersion = "1.0.0";
constexpr std::string_view kTusExtensions = "creation,creation-with-upload,termination,expiration";
constexpr std::string_view kOffsetContentType = "application/offset+octet-stream";
// The longest Upload-Metadata accepted: it is held in memory while the upload
// is, and a few names and types take far less.
constexpr size_t kTusMaxMetadata = size_t{16} * 1024;

// The header that tells, in a HEAD answer for an upload stored already,
// the name its file was stored under, percent-encoded as UTF-8: a client
// whose last request lost its answer learns where the file went.
constexpr std::string_view kStoredNameHeader = "Parlix-Stored-Name";

std::string percentEncoded(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~') {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

// Names the stored file of a finished upload in its answer.
void addStoredName(http::Response& r, const TusUploads::Found& found) {
  if (found.lookup == TusUploads::Lookup::finished && !found.storedName.empty()) {
    r.headers.emplace_back(std::string(kStoredNameHeader), percentEncoded(found.storedName));
  }
}

void addTusHeaders(http::Response& r) {
  r.headers.emplace_back("Tus-Resumable", std::string(kTusVersion));
  r.headers.emplace_back("Cache-Control", "no-store");
}

http::Response tusAnswer(int status) {
  http::Response r;
  r.status = status;
  addTusHeaders(r);
  return r;
}

http::Response tusJson(int status, const json::Value& value) {
  http::Response r = jsonResponse(status, value);
  addTusHeaders(r);
  return r;
}

http::Response tusText(int status, std::string_view message) {
  http::Response r = http::plainError(status, message);
  addTusHeaders(r);
  return r;
}

// A non-negative decimal header value, nothing else.
std::optional<uint64_t> headerNumber(const http::Request& req, std::string_view name) {
  const std::string text = req.header(name).value_or("");
  if (text.empty() || text.size() > 19) return std::nullopt;
  const char* last = text.data() + text.size();
  uint64_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), last, n);
  if (ec != std::errc() || end != last) return std::nullopt;
  return n;
}

bool isOffsetStream(const http::Request& req) {
  std::string type = req.header("Content-Type").value_or("");
  type = type.substr(0, type.find(';'));
  while (!type.empty() && type.back() == ' ') type.pop_back();
  return ascii::equalsIgnoreCase(type, kOffsetContentType);
}

void setOffsetHeaders(http::Response& r, const TusUploadInfo& info, uint64_t offset) {
  r.headers.emplace_back("Upload-Offset", std::to_string(offset));
  r.headers.emplace_back("Upload-Expires", http::httpDate(info.expires));
}

// The name the client gave, reduced to its last path element as a form's
// file name is; "" when it gave none.
std::string receivedName(const TusUploadInfo& info) {
  auto metadata = parseUploadMetadata(info.metadata);
  if (info.metadata.empty() || !metadata) return "";
  const std::string name = metadataFileName(*metadata);
  return name.empty() ? "" : winpath::base(name);
}

// A creating POST's answer names the new upload whatever became of its body,
// so that the client can resume it from what was kept.
void keepLocation(http::Response& r, const http::Response& done) {
  for (const auto& header : done.headers) {
    if (header.first == "Location") r.headers.push_back(header);
  }
}

// How one PATCH (or the body of a creating POST) went.
struct Appended {
  uint64_t offset = 0;     // what is on disk afterwards
  Status readError;        // the body could not be read to its end (client gone, stalled)
  Status writeError;       // the disk refused the bytes
  bool tooLong = false;    // the body runs past the upload's length
  bool takenOver = false;  // a newer request took the upload over
};

// Appends the request body to the upload's data file. Whatever reached the
// disk stays there, so that the client can resume from it.
Appended appendBody(const TusUploadInfo& info, const TusUploads::Claim& claim, uint64_t offset,
                    http::BodyReader& body) {
  Appended out;
  out.offset = offset;
  const std::string path = joinSavePath(info.dir, tusDataName(info.id));
  Result<int> opened = openForAppend(path);
  if (!opened) {
    out.writeError = opened.error();
    return out;
  }
  const int fd = *opened;
  const std::unique_ptr<char[]> buffer(new char[kBodyChunk]);
  for (;;) {
    const uint64_t room = info.length - out.offset;
    // One byte more than fits tells a body that runs past the length.
    const auto want = static_cast<size_t>(std::min<uint64_t>(kBodyChunk, room + 1));
    Result<size_t> n = body.read(std::span<char>(buffer.get(), want));
    if (!n) {
      out.readError = n.error().wrap("failed to read request body");
      break;
    }
    if (*n == 0) break;
    claim.noteProgress();
    const auto fits = static_cast<size_t>(std::min<uint64_t>(*n, room));
    Status written;
    if (!claim.writeIfHeld([&] { written = writeAll(fd, std::string_view(buffer.get(), fits), "write " + path); })) {
      out.takenOver = true;
      break;
    }
    if (!written.ok()) {
      out.writeError = written;
      break;
    }
    out.offset += fits;
    if (fits < *n) {
      out.tooLong = true;
      break;
    }
  }
  // A failed write may have put part of its bytes on disk: the size says.
  if (Result<uint64_t> size = sizeOfOpenFile(fd); size) out.offset = *size;
  closeFd(fd);
  return out;
}

}  // namespace

void FileServer::handleTus(const http::Request& req, http::BodyReader& body, http::ResponseWriter& w) {
  std::string_view rest = std::string_view(req.path).substr(std::string_view(kTusPath).size());
  const bool collection = rest.empty() || rest == "/";
  if (!collection) rest.remove_prefix(1);
  const std::string id(rest);

  if (req.method == "OPTIONS") {
    http::Response r = tusAnswer(204);
    r.headers.emplace_back("Tus-Version", std::string(kTusVersion));
    r.headers.emplace_back("Tus-Extension", std::string(kTusExtensions));
    r.headers.emplace_back("Tus-Max-Size", std::to_string(kTusMaxSize));
    w.send(std::move(r));
    return;
  }
  if (req.header("Tus-Resumable").value_or("") != kTusVersion) {
    http::Response r = tusText(412, "Unsupported tus version");
    r.headers.emplace_back("Tus-Version", std::string(kTusVersion));
    w.send(std::move(r));
    return;
  }
  if (!requestHasKey(req, hooks_.settings().accessKey)) {
    http::Response r = keyRequiredAnswer();
    addTusHeaders(r);
    w.send(std::move(r));
    return;
  }
  if (collection) {
    if (req.method != "POST") {
      http::Response r = tusText(405, "Method not allowed");
      r.headers.emplace_back("Allow", "POST, OPTIONS");
      w.send(std::move(r));
      return;
    }
    createTusUpload(req, body, w);
    return;
  }
  if (!isTusUploadId(id)) {
    w.send(tusText(404, "404 page not found"));
    return;
  }
  if (req.method == "HEAD") {
    headTusUpload(id, w);
  } else if (req.method == "PATCH") {
    patchTusUpload(req, id, body, w);
  } else if (req.method == "DELETE") {
    deleteTusUpload(id, w);
  } else {
    http::Response r = tusText(405, "Method not allowed");
    r.headers.emplace_back("Allow", "HEAD, PATCH, DELETE, OPTIONS");
    w.send(std::move(r));
  }
}

void FileServer::createTusUpload(const http::Request& req, http::BodyReader& body, http::ResponseWriter& w) {
  std::optional<uint64_t> length = headerNumber(req, "Upload-Length");
  if (!length) {
    http::Response r = tusText(400, "Upload-Length is missing or not a number");
    r.close = true;
    w.send(std::move(r));
    return;
  }
  if (*length > kTusMaxSize) {
    http::Response r =
        tusJson(413, failureAnswer(UploadFailureReason::tooLarge, reasonText(UploadFailureReason::tooLarge)));
    r.headers.emplace_back("Tus-Max-Size", std::to_string(kTusMaxSize));
    r.close = true;
    w.send(std::move(r));
    return;
  }
  const std::string metadata = req.header("Upload-Metadata").value_or("");
  if (metadata.size() > kTusMaxMetadata) {
    http::Response r = tusText(400, "Upload-Metadata is too long");
    r.close = true;
    w.send(std::move(r));
    return;
  }
  if (!metadata.empty()) {
    if (auto parsed = parseUploadMetadata(metadata); !parsed) {
      http::Response r = tusText(400, "Malformed Upload-Metadata: " + parsed.error().message());
      r.close = true;
      w.send(std::move(r));
      return;
    }
  }
  if (std::optional<uint64_t> declared = body.contentLength(); isOffsetStream(req) && declared && *declared > *length) {
    // Refused before anything is staged: the bytes would not fit anyway.
    http::Response r = tusText(413, "The body runs past Upload-Length");
    r.close = true;
    w.send(std::move(r));
    return;
  }
  auto refuse = [&](UploadFailureReason reason, const Error& error, std::string_view text) {
    hooks_.failed(UploadFailure{"", reason, error});
    http::Response r = tusJson(failureStatus(reason), failureAnswer(reason, text));
    r.close = true;
    w.send(std::move(r));
  };
  const std::string saveDir = hooks_.settings().saveDir;
  if (saveDir.empty()) {
    refuse(UploadFailureReason::saveFailed, Error("save directory not configured"), "Save directory not configured");
    return;
  }
  if (Status s = createSaveDir(saveDir); !s.ok()) {
    logf("Failed to create save directory: {}", s.error().message());
    refuse(UploadFailureReason::notWritable, s.error(), "Failed to create save directory");
    return;
  }
  if (!tus_->makeRoom()) {
    logLine("Refused a resumable upload: too many unfinished ones");
    http::Response r = tusText(503, "Too many unfinished uploads");
    r.headers.emplace_back("Retry-After", "60");
    r.close = true;
    w.send(std::move(r));
    return;
  }
  Result<TusUploads::Created> made = tus_->create(saveDir, metadata, *length);
  if (!made) {
    logf("Failed to create resumable upload: {}", made.error().message());
    const UploadFailureReason reason = storeFailureReason(made.error());
    refuse(reason, made.error(), reasonText(reason));
    return;
  }
  const TusUploadInfo* info = &made->info;
  const TusUploads::Claim& claim = made->claim;
  logf("Resumable upload {} created ({} bytes) in {}", info->id, info->length, saveDir);

  std::string location = std::string(kTusPath) + "/" + info->id;
  if (std::optional<std::string> host = req.header("Host"); host && !host->empty()) {
    location = "http://" + *host + location;
  }
  http::Response created = tusAnswer(201);
  created.headers.emplace_back("Location", location);
  if (!isOffsetStream(req)) {
    if (info->length == 0) {
      // Nothing to wait for: stored at once.
      finishTusUpload(*info, claim, created, w);
      return;
    }
    tus_->release(info->id, claim);
    setOffsetHeaders(created, *info, 0);
    w.send(std::move(created));
    return;
  }
  receiveTusBytes(*info, claim, 0, body, std::move(created), w);
}

void FileServer::headTusUpload(const std::string& id, http::ResponseWriter& w) {
  const TusUploads::Found found = tus_->find(id, hooks_.settings().saveDir);
  if (found.lookup == TusUploads::Lookup::unknown) {
    w.send(tusAnswer(404));
    return;
  }
  if (found.lookup == TusUploads::Lookup::expired) {
    w.send(tusAnswer(410));
    return;
  }
  if (found.lookup == TusUploads::Lookup::storing) {
    // Every byte is here and the file is on its way to its name: the client
    // asks again shortly and then learns the name.
    w.send(tusAnswer(423));
    return;
  }
  uint64_t offset = found.info.length;
  if (found.lookup != TusUploads::Lookup::finished) {
    Result<uint64_t> onDisk = tusOffset(found.info);
    if (!onDisk) {
      logf("Resumable upload {} lost its data: {}", id, onDisk.error().message());
      w.send(tusAnswer(404));
      return;
    }
    offset = *onDisk;
  }
  http::Response r = tusAnswer(200);
  r.headers.emplace_back("Upload-Length", std::to_string(found.info.length));
  if (!found.info.metadata.empty()) r.headers.emplace_back("Upload-Metadata", found.info.metadata);
  setOffsetHeaders(r, found.info, offset);
  addStoredName(r, found);
  w.send(std::move(r));
}

void FileServer::patchTusUpload(const http::Request& req, const std::string& id, http::BodyReader& body,
                                http::ResponseWriter& w) {
  if (!isOffsetStream(req)) {
    http::Response r = tusText(415, "PATCH needs Content-Type: application/offset+octet-stream");
    r.close = true;
    w.send(std::move(r));
    return;
  }
  std::optional<uint64_t> offset = headerNumber(req, "Upload-Offset");
  if (!offset) {
    http::Response r = tusText(400, "Upload-Offset is missing or not a number");
    r.close = true;
    w.send(std::move(r));
    return;
  }
  const TusUploads::Found found = tus_->claim(id, hooks_.settings().saveDir);
  auto answer = [&](int status) {
    http::Response r = tusAnswer(status);
    r.close = true;  // the body was not read
    return r;
  };
  switch (found.lookup) {
    case TusUploads::Lookup::unknown:
      w.send(answer(404));
      return;
    case TusUploads::Lookup::expired:
      w.send(answer(410));
      return;
    case TusUploads::Lookup::busy:
    case TusUploads::Lookup::storing:
      // Another request is sending bytes of this upload, or storing it, right now.
      w.send(answer(423));
      return;
    case TusUploads::Lookup::finished: {
      http::Response r = answer(*offset == found.info.length ? 204 : 409);
      r.headers.emplace_back("Upload-Offset", std::to_string(found.info.length));
      w.send(std::move(r));
      return;
    }
    case TusUploads::Lookup::found:
      break;
  }
  Result<uint64_t> onDisk = tusOffset(found.info);
  if (!onDisk) {
    logf("Resumable upload {} lost its data: {}", id, onDisk.error().message());
    tus_->forget(id, found.claim);
    removeTusStaging(found.info.dir, id);
    w.send(answer(404));
    return;
  }
  if (*onDisk != *offset) {
    tus_->release(id, found.claim);
    http::Response r = answer(409);
    r.headers.emplace_back("Upload-Offset", std::to_string(*onDisk));
    w.send(std::move(r));
    return;
  }
  if (std::optional<uint64_t> declared = body.contentLength(); declared && *declared > found.info.length - *offset) {
    tus_->release(id, found.claim);
    http::Response r = answer(413);
    r.headers.emplace_back("Upload-Offset", std::to_string(*onDisk));
    w.send(std::move(r));
    return;
  }
  receiveTusBytes(found.info, found.claim, *offset, body, tusAnswer(204), w);
}

void FileServer::receiveTusBytes(const TusUploadInfo& info, const TusUploads::Claim& claim, uint64_t offset,
                                 http::BodyReader& body, http::Response done, http::ResponseWriter& w) {
  const Appended appended = appendBody(info, claim, offset, body);
  const std::string cleaned = sanitizeFilename(receivedName(info));
  if (appended.takenOver) {
    // The client gave this request up and goes on in a newer one.
    logf("Resumable upload {}: a request taken over at {} bytes ends", info.id, appended.offset);
    http::Response r = tusAnswer(409);
    r.close = true;
    w.send(std::move(r));
    return;
  }
  if (!appended.writeError.ok()) {
    const Error& error = *appended.writeError;
    logf("Failed to write file {}: {}", joinSavePath(info.dir, cleaned), error.message());
    tus_->release(info.id, claim);
    UploadOutcome outcome;
    outcome.failed.push_back(UploadFailure{cleaned, storeFailureReason(error), error});
    hooks_.failed(outcome.failed.back());
    http::Response r = tusJson(outcome.status(), outcome.answer());
    // The bytes that reached the disk are kept: the client resumes from here
    // once there is room again.
    keepLocation(r, done);
    setOffsetHeaders(r, info, appended.offset);
    r.close = true;
    w.send(std::move(r));
    return;
  }
  if (!appended.readError.ok() && appended.offset < info.length) {
    // A broken connection or a stalled body: nothing is lost, the client
    // resumes from what arrived. (Once every byte is here, the file is stored
    // whatever became of the rest of the request: a client asking again
    // would find nothing left to send.)
    logf("Resumable upload {} paused at {} of {} bytes: {}", info.id, appended.offset, info.length,
         appended.readError->message());
    tus_->release(info.id, claim);
    http::Response r =
        tusJson(400, failureAnswer(UploadFailureReason::malformed, reasonText(UploadFailureReason::malformed)));
    keepLocation(r, done);
    setOffsetHeaders(r, info, appended.offset);
    r.close = true;
    w.send(std::move(r));
    return;
  }
  if (appended.tooLong) {
    tus_->release(info.id, claim);
    http::Response r = tusText(413, "The body runs past Upload-Length");
    keepLocation(r, done);
    setOffsetHeaders(r, info, appended.offset);
    r.close = true;
    w.send(std::move(r));
    return;
  }
  if (appended.offset < info.length) {
    tus_->release(info.id, claim);
    setOffsetHeaders(done, info, appended.offset);
    w.send(std::move(done));
    return;
  }
  finishTusUpload(info, claim, done, w);
}

void FileServer::finishTusUpload(const TusUploadInfo& info, const TusUploads::Claim& claim, const http::Response& done,
                                 http::ResponseWriter& w) {
  if (!tus_->beginStoring(info.id, claim)) {
    logf("Resumable upload {}: a request taken over at {} bytes ends", info.id, info.length);
    http::Response r = tusAnswer(409);
    r.close = true;
    w.send(std::move(r));
    return;
  }
  const UploadOutcome outcome = storeTusUpload(info, claim);
  if (!outcome.failed.empty()) {
    w.send(tusJson(outcome.status(), outcome.answer()));
    return;
  }
  // A creating POST keeps its 201 and Location; a PATCH answers 200.
  http::Response r = tusJson(done.status == 201 ? 201 : 200, outcome.answer());
  keepLocation(r, done);
  setOffsetHeaders(r, info, info.length);
  w.send(std::move(r));
}

UploadOutcome FileServer::storeTusUpload(const TusUploadInfo& info, const TusUploads::Claim& claim) {
  const std::string received = receivedName(info);
  const std::string cleaned = sanitizeFilename(received);
  UploadOutcome outcome;
  Result<TempFile> file = TempFile::adopt(info.dir, tusDataName(info.id));
  if (!file) {
    logf("Failed to open uploaded file {}: {}", received, file.error().message());
    outcome.failed.push_back(UploadFailure{cleaned, storeFailureReason(file.error()), file.error()});
  } else {
    // Stored as a file of a form is: the staging file is the part's content.
    MultipartPart part = MultipartPart::ofFile(kUploadField, received.empty() ? cleaned : received, std::move(*file));
    Result<StoredUpload> stored = storeUpload(part, info.dir, hooks_.settings().compress);
    if (stored) {
      outcome.stored.push_back(stored->record);
      hooks_.stored(stored->record);
      logLine(stored->logLine);
    } else {
      outcome.failed.push_back(UploadFailure{cleaned, storeFailureReason(stored.error()), stored.error()});
    }
  }
  // The data file was stored or went with the part; what is left goes now.
  removeTusStaging(info.dir, info.id);
  if (outcome.failed.empty()) {
    tus_->finish(info.id, claim, outcome.stored.back().fileName);
  } else {
    hooks_.failed(outcome.failed.back());
    tus_->forget(info.id, claim);
  }
  return outcome;
}

void FileServer::storeWholeTusUploads(const std::vector<std::string>& ids, const std::string& dir) {
  for (const std::string& id : ids) {
    TusUploads::Found found = tus_->claim(id, dir);
    if (found.lookup != TusUploads::Lookup::found) continue;
    Result<uint64_t> onDisk = tusOffset(found.info);
    if (!onDisk || *onDisk != found.info.length || !tus_->beginStoring(id, found.claim)) {
      tus_->release(id, found.claim);
      continue;
    }
    logf("Resumable upload {} had arrived whole before the last stop: storing it", id);
    (void)storeTusUpload(found.info, found.claim);
  }
}

void FileServer::deleteTusUpload(const std::string& id, http::ResponseWriter& w) {
  const TusUploads::Found found = tus_->claim(id, hooks_.settings().saveDir);
  switch (found.lookup) {
    case TusUploads::Lookup::unknown:
      w.send(tusAnswer(404));
      return;
    case TusUploads::Lookup::expired:
      w.send(tusAnswer(410));
      return;
    case TusUploads::Lookup::busy:
    case TusUploads::Lookup::storing:
      w.send(tusAnswer(423));
      return;
    case TusUploads::Lookup::finished: {
      // Too late to call off: the answer says where the file went.
      tus_->forgetFinished(id);
      http::Response r = tusAnswer(204);
      addStoredName(r, found);
      w.send(std::move(r));
      return;
    }
    case TusUploads::Lookup::found:
      break;
  }
  removeTusStaging(found.info.dir, id);
  tus_->forget(id, found.claim);
  logf("Resumable upload {} terminated", id);
  w.send(tusAnswer(204));
}

}  // namespace parlix
