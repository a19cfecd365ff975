// POST /api/upload: receives files as multipart/form-data (field "files"),
// stores each in the save folder and answers with a JSON summary.
#include <map>
#include <string>
#include <utility>

#include "platform/log.h"
#include "server/file_server.h"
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

  // The folder of every file of this request, copied before any of the body
  // is read: a change of the setting meanwhile does not move these files.
  const std::string saveDir = hooks_.settings().saveDir;
  if (saveDir.empty()) {
    writeJSON(w, 500, errorAnswer("Save directory not configured"));
    return;
  }
  if (Status s = createSaveDir(saveDir); !s.ok()) {
    logf("Failed to create save directory: {}", s.error().message());
    writeJSON(w, 500, errorAnswer("Failed to create save directory"));
    return;
  }

  // The form owns the temporary files of the parse; they go with it when
  // the handler returns, after the answer.
  ReceivedUpload upload = receiveUpload(req, body, saveDir);
  if (!upload.error.ok()) {
    logf("Failed to parse multipart form: {}", upload.error->message());
    http::Response r = jsonResponse(400, errorAnswer("Failed to parse upload. File may be too large (max 2GB)."));
    r.close = !upload.bodyEnded;
    w.send(std::move(r));
    return;
  }
  std::vector<MultipartPart*> files = upload.form->files(kUploadField);
  if (files.empty()) {
    writeJSON(w, 400, errorAnswer("No files uploaded"));
    return;
  }

  // The compression settings hold for every file of the request.
  const CompressSettings settings = hooks_.settings().compress;

  int64_t count = 0;
  json::Array stored;
  for (MultipartPart* part : files) {
    Result<StoredUpload> file = storeUpload(*part, saveDir, settings);
    if (!file) {
      hooks_.failed(UploadFailure{part->fileName(), file.error()});
      continue;
    }
    stored.push_back(toJson(file->record));
    hooks_.stored(file->record);
    logLine(file->logLine);
    ++count;
  }

  writeJSON(w, 200,
            std::map<std::string, json::Value>{
                {"count", count},
                {"files", stored.empty() ? json::Value(nullptr) : json::Value(std::move(stored))},
                {"success", true},
            });
}

}  // namespace parlix
