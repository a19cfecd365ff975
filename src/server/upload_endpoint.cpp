// POST /api/upload: receives files as multipart/form-data (field "files"),
// stores each in the save folder and answers with a JSON summary. An answer
// says "success" only when every received file was stored; otherwise it
// names the reason and the files that were not saved, and lists those that
// were (they stay stored and recorded).
#include <map>
#include <string>
#include <utility>

#include "platform/log.h"
#include "server/file_server.h"
#include "server/naming.h"
#include "server/upload_json.h"
#include "server/upload_receive.h"
#include "server/upload_store.h"

namespace parlix {

void FileServer::handleFileUpload(const http::Request& req, http::BodyReader& body, http::ResponseWriter& w) {
  if (req.method != "POST") {
    w.send(http::plainError(405, "Method not allowed"));
    return;
  }
  if (!uploadKeyAccepted(req, w)) return;
  auto refuse = [&](UploadFailureReason reason, const Error& error, bool close) {
    hooks_.failed(UploadFailure{"", reason, error});
    http::Response r = jsonResponse(failureStatus(reason), failureAnswer(reason, reasonText(reason)));
    r.close = close;
    w.send(std::move(r));
  };

  // The folder of every file of this request, copied before any of the body
  // is read: a change of the setting meanwhile does not move these files.
  const std::string saveDir = hooks_.settings().saveDir;
  if (saveDir.empty()) {
    hooks_.failed(UploadFailure{"", UploadFailureReason::saveFailed, Error("save directory not configured")});
    writeJSON(w, 500, failureAnswer(UploadFailureReason::saveFailed, "Save directory not configured"));
    return;
  }
  if (Status s = createSaveDir(saveDir); !s.ok()) {
    logf("Failed to create save directory: {}", s.error().message());
    hooks_.failed(UploadFailure{"", UploadFailureReason::notWritable, s.error()});
    writeJSON(w, 500, failureAnswer(UploadFailureReason::notWritable, "Failed to create save directory"));
    return;
  }

  // The form owns the temporary files of the parse; they go with it when
  // the handler returns, after the answer.
  ReceivedUpload upload = receiveUpload(req, body, saveDir);
  if (!upload.error.ok()) {
    logf("Failed to parse multipart form: {}", upload.error->message());
    refuse(parseFailureReason(*upload.error), *upload.error, !upload.bodyEnded);
    return;
  }
  std::vector<MultipartPart*> files = upload.form->files(kUploadField);
  if (files.empty() && upload.unwrittenFiles.empty()) {
    writeJSON(w, 400, errorAnswer("No files uploaded"));
    return;
  }

  // The compression settings hold for every file of the request.
  const CompressSettings settings = hooks_.settings().compress;

  UploadOutcome outcome;
  for (MultipartPart* part : files) {
    Result<StoredUpload> file = storeUpload(*part, saveDir, settings);
    if (!file) {
      const UploadFailure failure{sanitizeFilename(part->fileName()), storeFailureReason(file.error()), file.error()};
      outcome.failed.push_back(failure);
      hooks_.failed(failure);
      continue;
    }
    outcome.stored.push_back(file->record);
    hooks_.stored(file->record);
    logLine(file->logLine);
  }
  // Files whose content could not even be written while the body arrived.
  for (const UnwrittenFile& file : upload.unwrittenFiles) {
    const std::string cleaned = sanitizeFilename(file.fileName);
    logf("Failed to write file {}: {}", joinSavePath(saveDir, cleaned), file.error.message());
    const UploadFailure failure{cleaned, storeFailureReason(file.error), file.error};
    outcome.failed.push_back(failure);
    hooks_.failed(failure);
  }

  writeJSON(w, outcome.status(), outcome.answer());
}

}  // namespace parlix
