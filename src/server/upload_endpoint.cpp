#include "server/upload_endpoint.h"

#include <string>
#include <utility>
#include <vector>

#include "platform/log.h"
#include "server/naming.h"
#include "server/upload_json.h"
#include "server/upload_receive.h"
#include "server/upload_save.h"
#include "server/upload_store.h"

namespace parlix {

UploadEndpoint::UploadEndpoint(ServerHooks hooks, StoreOptions options) : hooks_(std::move(hooks)), options_(options) {}

void UploadEndpoint::handle(const http::Request& req, http::BodyReader& body, http::ResponseWriter& w) const {
  if (req.method != "POST") {
    w.send(http::plainError(405, "Method not allowed"));
    return;
  }
  auto refuse = [&](UploadFailureReason reason, const Error& error, bool close) {
    hooks_.failed(UploadFailure{"", reason, error});
    http::Response r = jsonResponse(failureStatus(reason), failureAnswer(reason, reasonText(reason)));
    r.close = close;
    w.send(std::move(r));
  };

  const SaveFolder folder = prepareSaveFolder(hooks_);
  if (folder.unusable) {
    writeJSON(w, failureStatus(folder.unusable->reason), failureAnswer(folder.unusable->reason, folder.unusable->text));
    return;
  }
  const std::string& saveDir = folder.dir;

  // The form owns the temporary files of the parse; they go with it when
  // the handler returns, after the answer.
  ReceivedUpload upload = receiveUpload(req, body, saveDir, options_);
  if (!upload.error.ok()) {
    logf("Failed to parse multipart form: {}", upload.error->message());
    refuse(parseFailureReason(*upload.error), *upload.error, !upload.bodyEnded);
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

  writeJSON(w, report.outcome().status(), report.outcome().answer());
}

}  // namespace parlix
