#include "server/upload_endpoint.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/log.h"
#include "server/naming.h"
#include "server/sent_names.h"
#include "server/upload_json.h"
#include "server/upload_progress.h"
#include "server/upload_receive.h"
#include "server/upload_save.h"
#include "server/upload_store.h"

namespace parlix {
namespace {

// Each form's request is an upload of its own.
std::atomic<uint64_t> formCount{0};

UploadProgress formProgressStart(const http::Request& req, const http::BodyReader& body) {
  UploadProgress start;
  start.id = "form-" + std::to_string(++formCount);
  start.userAgent = req.header("User-Agent").value_or("");
  start.remoteIp = remoteIpOf(req.remoteAddress);
  start.total = body.contentLength().value_or(0);
  return start;
}

}  // namespace

UploadEndpoint::UploadEndpoint(ServerHooks hooks, StoreOptions options)
    : hooks_(std::move(hooks)), options_(std::move(options)) {}

void UploadEndpoint::handle(const http::Request& req, http::BodyReader& body, http::ResponseWriter& w) const {
  if (req.method != "POST") {
    w.send(http::plainError(405, "Method not allowed"));
    return;
  }
  // Before any part is read, the names are those the page sent along.
  auto refuse = [&](UploadFailureReason reason, const Error& error, bool close, const std::vector<std::string>& names) {
    reportForNames(hooks_, names, reason, error);
    http::Response r = jsonResponse(
        failureStatus(reason),
        failureAnswer(reason, reasonText(reason), unfinishedOnFullDisk(reason, hooks_.settings().saveDir)));
    r.close = close;
    w.send(std::move(r));
  };

  const SaveFolder folder = prepareSaveFolder(hooks_, namesSentAlong(req));
  if (folder.unusable) {
    writeJSON(w, failureStatus(folder.unusable->reason), failureAnswer(folder.unusable->reason, folder.unusable->text));
    return;
  }
  const std::string& saveDir = folder.dir;

  // The form owns the temporary files of the parse; they go with it when
  // the handler returns, after the answer.
  // Reported until the files are stored: the reporter ends when the handler
  // returns.
  ProgressReporter progress(hooks_.progress, formProgressStart(req, body));
  ReceivedUpload upload =
      receiveUpload(req, body, saveDir, options_, {}, [&](uint64_t received, const MultipartParser& parser) {
        progress.advance(received, parser.fileNames().empty() ? std::string_view() : parser.fileNames().back());
      });
  if (!upload.error.ok()) {
    logf("Failed to parse multipart form: {}", upload.error->message());
    progress.end(UploadProgress::Phase::done);
    std::vector<std::string> names;
    for (const std::string& name : upload.fileNames) names.push_back(sanitizeFilename(name));
    if (names.empty()) names = namesSentAlong(req);
    refuse(parseFailureReason(*upload.error), *upload.error, !upload.bodyEnded, names);
    return;
  }
  std::vector<MultipartPart*> parts = upload.form->files(kUploadField);
  if (parts.empty() && upload.unwrittenFiles.empty()) {
    writeJSON(w, 400, errorAnswer("No files uploaded"));
    return;
  }
  // Each file lets go of its content (and its descriptors) once stored.
  std::vector<ReceivedFile> files;
  files.reserve(parts.size());
  for (MultipartPart* part : parts) files.push_back(part->takeFile());

  // The compression settings hold for every file of the request.
  const CompressSettings settings = hooks_.settings().compress;

  UploadReport report(hooks_);
  for (ReceivedFile& file : files) {
    report.store(file, saveDir, settings, options_);
    file.dropContent();  // stored or not, it is done with: its temporary file goes now
  }
  // Files whose content could not even be written while the body arrived.
  for (const UnwrittenFile& file : upload.unwrittenFiles) {
    const std::string cleaned = sanitizeFilename(file.fileName);
    logf("Failed to write file {}: {}", joinSavePath(saveDir, cleaned), file.error.message());
    report.failed(UploadFailure{cleaned, storeFailureReason(file.error), file.error});
  }

  progress.setStored(report.outcome().stored.size());
  progress.end(UploadProgress::Phase::done);
  UploadOutcome outcome = report.outcome();
  if (!outcome.failed.empty()) outcome.unfinishedBytes = unfinishedOnFullDisk(outcome.reason(), saveDir);
  writeJSON(w, outcome.status(), outcome.answer());
}

}  // namespace parlix
