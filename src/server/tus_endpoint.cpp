#include "server/tus_endpoint.h"

#include <fmt/format.h>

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
#include "server/naming.h"
#include "server/received_file.h"
#include "server/sent_names.h"
#include "server/tus_answers.h"
#include "server/tus_metadata.h"
#include "server/tus_staging.h"
#include "server/upload_json.h"
#include "server/upload_save.h"
#include "server/upload_store.h"

namespace parlix {
namespace {

constexpr std::string_view kTusExtensions = "creation,creation-with-upload,termination,expiration";
constexpr std::string_view kOffsetContentType = "application/offset+octet-stream";
// Bytes asked of the body per read.
constexpr size_t kTusBodyChunk = size_t{1024} * 1024;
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
Appended appendBody(const TusUploadInfo& info, const TusUploads::Claim& claim, uint64_t offset, http::BodyReader& body,
                    ProgressReporter& progress) {
  Appended out;
  out.offset = offset;
  const std::string path = joinSavePath(info.dir, tusDataName(info.id));
  Result<int> opened = openForAppend(path);
  if (!opened) {
    out.writeError = opened.error();
    return out;
  }
  const int fd = *opened;
  const std::unique_ptr<char[]> buffer(new char[kTusBodyChunk]);
  for (;;) {
    const uint64_t room = info.length - out.offset;
    // One byte more than fits tells a body that runs past the length.
    const auto want = static_cast<size_t>(std::min<uint64_t>(kTusBodyChunk, room + 1));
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
    progress.advance(out.offset);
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

TusEndpoint::TusEndpoint(ServerHooks hooks, StoreOptions store, TusOptions tus)
    : hooks_(std::move(hooks)), store_(std::move(store)), uploads_(std::make_unique<TusUploads>(std::move(tus))) {}

bool TusEndpoint::needsKey(const http::Request& req) {
  return req.method != "OPTIONS" && req.header("Tus-Resumable").value_or("") == kTusVersion;
}

http::Response TusEndpoint::keyRefusal() {
  http::Response r = keyRequiredAnswer();
  addTusHeaders(r);
  return r;
}

http::Response TusEndpoint::crossSiteRefusal() {
  http::Response r =
      jsonResponse(403, failureAnswer(UploadFailureReason::crossSite, reasonText(UploadFailureReason::crossSite)));
  r.headers.emplace_back("Tus-Resumable", std::string(kTusVersion));
  r.close = true;  // the body was not read
  return r;
}

void TusEndpoint::handle(const http::Request& req, http::BodyReader& body, http::ResponseWriter& w) {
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
    w.send(tusRefusal(TusRefusal::otherVersion));
    return;
  }
  if (collection) {
    if (req.method != "POST") {
      w.send(tusRefusal(TusRefusal::collectionMethod));
      return;
    }
    createUpload(req, body, w);
    return;
  }
  if (!isTusUploadId(id)) {
    w.send(tusRefusal(TusRefusal::notAnId));
    return;
  }
  if (req.method == "HEAD") {
    headUpload(id, w);
  } else if (req.method == "PATCH") {
    patchUpload(req, id, body, w);
  } else if (req.method == "DELETE") {
    deleteUpload(id, w);
  } else {
    w.send(tusRefusal(TusRefusal::uploadMethod));
  }
}

void TusEndpoint::createUpload(const http::Request& req, http::BodyReader& body, http::ResponseWriter& w) {
  std::optional<uint64_t> length = headerNumber(req, "Upload-Length");
  if (!length) {
    w.send(tusRefusal(TusRefusal::lengthMissing));
    return;
  }
  if (*length > kTusMaxSize) {
    logf("Refused a resumable upload of {} bytes: more than {}", *length, kTusMaxSize);
    reportForNames(hooks_, namesSentAlong(req), UploadFailureReason::tooLarge,
                   Error(fmt::format("upload of {} bytes is larger than {} bytes", *length, kTusMaxSize)));
    http::Response r =
        tusJson(413, failureAnswer(UploadFailureReason::tooLarge, reasonText(UploadFailureReason::tooLarge)));
    r.headers.emplace_back("Tus-Max-Size", std::to_string(kTusMaxSize));
    r.close = true;
    w.send(std::move(r));
    return;
  }
  const std::string metadata = req.header("Upload-Metadata").value_or("");
  if (metadata.size() > kTusMaxMetadata) {
    w.send(tusRefusal(TusRefusal::metadataTooLong));
    return;
  }
  if (!metadata.empty()) {
    if (auto parsed = parseUploadMetadata(metadata); !parsed) {
      w.send(tusRefusal(TusRefusal::metadataMalformed, TusRefusalDetail::because(parsed.error().message())));
      return;
    }
  }
  if (std::optional<uint64_t> declared = body.contentLength(); isOffsetStream(req) && declared && *declared > *length) {
    // Refused before anything is staged: the bytes would not fit anyway.
    w.send(tusRefusal(TusRefusal::bodyPastLength));
    return;
  }
  const std::vector<std::string> names = namesSentAlong(req);
  auto refuse = [&](UploadFailureReason reason, const Error& error, std::string_view text) {
    reportForNames(hooks_, names, reason, error);
    http::Response r = tusJson(failureStatus(reason),
                               failureAnswer(reason, text, unfinishedOnFullDisk(reason, hooks_.settings().saveDir)));
    r.close = true;
    w.send(std::move(r));
  };
  const SaveFolder folder = prepareSaveFolder(hooks_, names);
  if (folder.unusable) {
    http::Response r =
        tusJson(failureStatus(folder.unusable->reason), failureAnswer(folder.unusable->reason, folder.unusable->text));
    r.close = true;
    w.send(std::move(r));
    return;
  }
  const std::string& saveDir = folder.dir;
  switch (uploads_->makeRoom(req.clientIp)) {
    case TusUploads::Room::made:
      break;
    case TusUploads::Room::full:
      logLine("Refused a resumable upload: too many unfinished ones");
      w.send(tusRefusal(TusRefusal::tooManyUploads));
      return;
    case TusUploads::Room::clientFull:
      logf("Refused a resumable upload from {}: too many unfinished ones from that address", req.clientIp);
      w.send(tusRefusal(TusRefusal::tooManyUploads));
      return;
  }
  Result<TusUploads::Created> made = uploads_->create(saveDir, metadata, *length, req.clientIp);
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
      (void)finishUpload(*info, claim, created, w);
      return;
    }
    uploads_->release(info->id, claim);
    setOffsetHeaders(created, *info, 0);
    w.send(std::move(created));
    return;
  }
  receiveBytes(req, *info, claim, 0, body, std::move(created), w);
}

void TusEndpoint::headUpload(const std::string& id, http::ResponseWriter& w) {
  const TusUploads::Found found = uploads_->find(id, hooks_.settings().saveDir);
  if (std::optional<http::Response> refused = tusLookupRefusal(found.lookup, false)) {
    w.send(std::move(*refused));
    return;
  }
  uint64_t offset = found.info.length;
  if (found.lookup != TusUploads::Lookup::finished) {
    Result<uint64_t> onDisk = tusOffset(found.info);
    if (!onDisk) {
      logf("Resumable upload {} lost its data: {}", id, onDisk.error().message());
      w.send(tusRefusal(TusRefusal::unknown));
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

void TusEndpoint::patchUpload(const http::Request& req, const std::string& id, http::BodyReader& body,
                              http::ResponseWriter& w) {
  if (!isOffsetStream(req)) {
    w.send(tusRefusal(TusRefusal::notOffsetStream));
    return;
  }
  std::optional<uint64_t> offset = headerNumber(req, "Upload-Offset");
  if (!offset) {
    w.send(tusRefusal(TusRefusal::offsetMissing));
    return;
  }
  // Every refusal from here on leaves the body unread: the connection closes.
  const TusUploads::Found found = uploads_->claim(id, hooks_.settings().saveDir);
  if (std::optional<http::Response> refused = tusLookupRefusal(found.lookup, true)) {
    w.send(std::move(*refused));
    return;
  }
  if (found.lookup == TusUploads::Lookup::finished) {
    const TusRefusal refusal = *offset == found.info.length ? TusRefusal::nothingLeft : TusRefusal::offsetMismatch;
    w.send(tusRefusal(refusal, TusRefusalDetail::at(found.info.length)));
    return;
  }
  Result<uint64_t> onDisk = tusOffset(found.info);
  if (!onDisk) {
    logf("Resumable upload {} lost its data: {}", id, onDisk.error().message());
    uploads_->forget(id, found.claim);
    removeTusStaging(found.info.dir, id);
    w.send(tusRefusal(TusRefusal::unknown, TusRefusalDetail::unread()));
    return;
  }
  if (*onDisk != *offset) {
    uploads_->release(id, found.claim);
    w.send(tusRefusal(TusRefusal::offsetMismatch, TusRefusalDetail::at(*onDisk)));
    return;
  }
  if (std::optional<uint64_t> declared = body.contentLength(); declared && *declared > found.info.length - *offset) {
    uploads_->release(id, found.claim);
    w.send(tusRefusal(TusRefusal::declaredPastLength, TusRefusalDetail::at(*onDisk)));
    return;
  }
  receiveBytes(req, found.info, found.claim, *offset, body, tusAnswer(204), w);
}

void TusEndpoint::receiveBytes(const http::Request& req, const TusUploadInfo& info, const TusUploads::Claim& claim,
                               uint64_t offset, http::BodyReader& body, http::Response done, http::ResponseWriter& w) {
  const std::string cleaned = sanitizeFilename(receivedName(info));
  UploadProgress start;
  start.id = info.id;
  start.fileName = cleaned;
  start.userAgent = req.header("User-Agent").value_or("");
  start.remoteIp = remoteIpOf(req.remoteAddress);
  start.received = offset;
  start.total = info.length;
  start.resumedFrom = offset;
  // Ends as done (stored, or reported failed) unless a way out below says
  // the upload waits for more.
  ProgressReporter progress(hooks_.progress, std::move(start));
  const Appended appended = appendBody(info, claim, offset, body, progress);
  if (appended.takenOver) {
    progress.end(UploadProgress::Phase::paused);
    // The client gave this request up and goes on in a newer one.
    logf("Resumable upload {}: a request taken over at {} bytes ends", info.id, appended.offset);
    w.send(tusRefusal(TusRefusal::takenOver));
    return;
  }
  if (!appended.writeError.ok()) {
    const Error& error = *appended.writeError;
    logf("Failed to write file {}: {}", joinSavePath(info.dir, cleaned), error.message());
    uploads_->release(info.id, claim);
    UploadReport report(hooks_);
    report.failed(UploadFailure{cleaned, storeFailureReason(error), error});
    UploadOutcome outcome = report.outcome();
    outcome.unfinishedBytes = unfinishedOnFullDisk(outcome.reason(), info.dir);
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
    progress.end(UploadProgress::Phase::paused);
    uploads_->release(info.id, claim);
    http::Response r =
        tusJson(400, failureAnswer(UploadFailureReason::malformed, reasonText(UploadFailureReason::malformed)));
    keepLocation(r, done);
    setOffsetHeaders(r, info, appended.offset);
    r.close = true;
    w.send(std::move(r));
    return;
  }
  if (appended.tooLong) {
    progress.end(UploadProgress::Phase::paused);
    uploads_->release(info.id, claim);
    http::Response r = tusRefusal(TusRefusal::bodyPastLength);
    keepLocation(r, done);
    setOffsetHeaders(r, info, appended.offset);
    r.close = true;
    w.send(std::move(r));
    return;
  }
  if (appended.offset < info.length) {
    // The phone sends the rest in its next request.
    progress.end(UploadProgress::Phase::receiving);
    uploads_->release(info.id, claim);
    setOffsetHeaders(done, info, appended.offset);
    w.send(std::move(done));
    return;
  }
  progress.setStored(finishUpload(info, claim, done, w));
}

size_t TusEndpoint::finishUpload(const TusUploadInfo& info, const TusUploads::Claim& claim, const http::Response& done,
                                 http::ResponseWriter& w) {
  if (!uploads_->beginStoring(info.id, claim)) {
    logf("Resumable upload {}: a request taken over at {} bytes ends", info.id, info.length);
    w.send(tusRefusal(TusRefusal::takenOver));
    return 0;
  }
  UploadOutcome outcome = storeWhole(info, claim);
  if (!outcome.failed.empty()) {
    outcome.unfinishedBytes = unfinishedOnFullDisk(outcome.reason(), info.dir);
    http::Response r = tusJson(outcome.status(), outcome.answer());
    keepLocation(r, done);
    // Every byte is still here: an empty PATCH at this offset, or the next
    // start, stores it again.
    if (Result<uint64_t> kept = tusOffset(info); kept && *kept == info.length) setOffsetHeaders(r, info, info.length);
    w.send(std::move(r));
    return outcome.stored.size();
  }
  // A creating POST keeps its 201 and Location; a PATCH answers 200.
  http::Response r = tusJson(done.status == 201 ? 201 : 200, outcome.answer());
  keepLocation(r, done);
  setOffsetHeaders(r, info, info.length);
  w.send(std::move(r));
  return outcome.stored.size();
}

UploadOutcome TusEndpoint::storeWhole(const TusUploadInfo& info, const TusUploads::Claim& claim) {
  const std::string received = receivedName(info);
  const std::string cleaned = sanitizeFilename(received);
  UploadReport report(hooks_);
  StoreOptions options = store_;
  // The journal names the file and the name it is taking before it takes
  // it, so that a crash from here on neither loses the file nor stores it
  // twice (tus_staging.h).
  options.beforeNaming = [&info](const TempFile& file, const std::string& name) -> Status {
    Result<std::string> identity = fileIdentity(file.fd());
    if (!identity) return identity.error().wrap("failed to note the store of upload " + info.id);
    return noteTusStoring(info, name, *identity);
  };
  Result<TempFile> data = TempFile::adopt(info.dir, tusDataName(info.id));
  if (!data) {
    logf("Failed to open uploaded file {}: {}", received, data.error().message());
    report.failed(UploadFailure{cleaned, storeFailureReason(data.error()), data.error()});
  } else {
    // The staging file is the content: it is named, never copied. When the
    // store fails it stays where it is (an adopted file keeps its name).
    const uint64_t size = data->size();
    ReceivedFile file(received.empty() ? cleaned : received, std::move(*data), size);
    report.store(file, info.dir, hooks_.settings().compress, options);
  }
  const UploadOutcome& outcome = report.outcome();
  if (outcome.failed.empty()) {
    const std::string& storedName = outcome.stored.back().fileName;
    if (store_.stopAfterNaming && store_.stopAfterNaming(storedName)) return outcome;
    // The data file was named, or the stored file was made from it.
    noteTusStored(info, storedName);
    uploads_->finish(info.id, claim, storedName);
    return outcome;
  }
  if (Result<uint64_t> kept = tusOffset(info); kept && *kept == info.length) {
    // What arrived is kept: the next try stores it.
    logf("Resumable upload {}: its {} bytes are kept for another try", info.id, info.length);
    uploads_->release(info.id, claim);
  } else {
    removeTusStaging(info.dir, info.id);
    uploads_->forget(info.id, claim);
  }
  return outcome;
}

void TusEndpoint::resumeFolder(const std::string& dir) {
  for (const std::string& id : uploads_->sweepFolder(dir)) {
    TusUploads::Found found = uploads_->claim(id, dir);
    if (found.lookup != TusUploads::Lookup::found) continue;
    Result<uint64_t> onDisk = tusOffset(found.info);
    if (!onDisk || *onDisk != found.info.length || !uploads_->beginStoring(id, found.claim)) {
      uploads_->release(id, found.claim);
      continue;
    }
    logf("Resumable upload {} had arrived whole before the last stop: storing it", id);
    (void)storeWhole(found.info, found.claim);
  }
}

std::vector<TusUploads::Unfinished> TusEndpoint::unfinished() {
  const std::string dir = hooks_.settings().saveDir;
  if (dir.empty()) return {};
  return uploads_->unfinished(dir);
}

Status TusEndpoint::discard(const std::string& id) {
  const TusUploads::Found found = uploads_->claim(id, hooks_.settings().saveDir);
  switch (found.lookup) {
    case TusUploads::Lookup::unknown:
    case TusUploads::Lookup::expired:
      return Error(fmt::format("failed to discard upload {}: no such unfinished upload", id));
    case TusUploads::Lookup::busy:
    case TusUploads::Lookup::storing:
      return Error(fmt::format(
          "failed to discard upload {}: its bytes are arriving right now; try again once the phone stops sending", id));
    case TusUploads::Lookup::finished:
      return Error(fmt::format("failed to discard upload {}: it was stored already as {}", id, found.storedName));
    case TusUploads::Lookup::found:
      break;
  }
  endUpload(found, "discarded from the computer");
  return {};
}

void TusEndpoint::endUpload(const TusUploads::Found& found, std::string_view how) {
  const std::string& id = found.info.id;
  removeTusStaging(found.info.dir, id);
  uploads_->forget(id, found.claim);
  logf("Resumable upload {} {}", id, how);
  if (hooks_.progress) {
    // Its row of uploads in flight goes.
    UploadProgress ended;
    ended.id = id;
    ended.phase = UploadProgress::Phase::done;
    hooks_.progress(ended);
  }
}

void TusEndpoint::deleteUpload(const std::string& id, http::ResponseWriter& w) {
  const TusUploads::Found found = uploads_->claim(id, hooks_.settings().saveDir);
  if (std::optional<http::Response> refused = tusLookupRefusal(found.lookup, false)) {
    w.send(std::move(*refused));
    return;
  }
  if (found.lookup == TusUploads::Lookup::finished) {
    // Too late to call off: the answer says where the file went.
    uploads_->forgetFinished(id);
    http::Response r = tusAnswer(204);
    addStoredName(r, found);
    w.send(std::move(r));
    return;
  }
  // Called off by the phone.
  endUpload(found, "terminated");
  w.send(tusAnswer(204));
}

}  // namespace parlix
