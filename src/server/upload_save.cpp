/*
 * Surrounds storing for both upload endpoints. prepareSaveFolder reads the folder from the
 * settings and creates it, or reports the request's names and marks the folder unusable.
 * UploadReport runs each file through storeUpload and records the result in its outcome and
 * through the hooks.
 */
#include "server/upload_save.h"

#include "platform/log.h"
#include "server/naming.h"

namespace parlix {

void reportForNames(const ServerHooks& hooks, const std::vector<std::string>& names, UploadFailureReason reason,
                    const Error& error) {
  // Names {"a.jpg","b.png"} give two reports; no names give one nameless report, so the request is
  // still heard of.
  if (names.empty()) hooks.failed(UploadFailure{"", reason, error});
  for (const std::string& name : names) hooks.failed(UploadFailure{name, reason, error});
}

SaveFolder prepareSaveFolder(const ServerHooks& hooks, const std::vector<std::string>& names) {
  SaveFolder folder{hooks.settings().saveDir, std::nullopt};
  if (folder.dir.empty()) {
    reportForNames(hooks, names, UploadFailureReason::saveFailed, Error("save directory not configured"));
    // An empty setting is never created as a folder; its reason is saveFailed, not notWritable.
    folder.unusable = UnusableSaveFolder{UploadFailureReason::saveFailed, "Save directory not configured"};
    return folder;
  }
  if (Status s = createSaveDir(folder.dir); !s.ok()) {
    logf("Failed to create save directory: {}", s.error().message());
    reportForNames(hooks, names, UploadFailureReason::notWritable, s.error());
    folder.unusable = UnusableSaveFolder{UploadFailureReason::notWritable, "Failed to create save directory"};
  }
  return folder;
}

void UploadReport::store(ReceivedFile& file, const std::string& saveDir, const CompressSettings& settings,
                         const StoreOptions& options) {
  Result<StoredUpload> result = storeUpload(file, saveDir, settings, options);
  if (!result) {
    // The failure carries the cleaned name, the form the answer lists.
    failed(UploadFailure{sanitizeFilename(file.name()), storeFailureReason(result.error()), result.error()});
    return;
  }
  stored(*result);
}

void UploadReport::stored(const StoredUpload& file) {
  outcome_.stored.push_back(file.record);
  hooks_.stored(file.record);
  logLine(file.logLine);
}

void UploadReport::failed(const UploadFailure& failure) {
  outcome_.failed.push_back(failure);
  hooks_.failed(failure);
}

}  // namespace parlix
