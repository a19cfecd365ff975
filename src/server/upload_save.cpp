#include "server/upload_save.h"

#include "platform/log.h"
#include "server/naming.h"

namespace parlix {

SaveFolder prepareSaveFolder(const ServerHooks& hooks) {
  SaveFolder folder{hooks.settings().saveDir, std::nullopt};
  if (folder.dir.empty()) {
    hooks.failed(UploadFailure{"", UploadFailureReason::saveFailed, Error("save directory not configured")});
    folder.unusable = UnusableSaveFolder{UploadFailureReason::saveFailed, "Save directory not configured"};
    return folder;
  }
  if (Status s = createSaveDir(folder.dir); !s.ok()) {
    logf("Failed to create save directory: {}", s.error().message());
    hooks.failed(UploadFailure{"", UploadFailureReason::notWritable, s.error()});
    folder.unusable = UnusableSaveFolder{UploadFailureReason::notWritable, "Failed to create save directory"};
  }
  return folder;
}

void UploadReport::store(ReceivedFile& file, const std::string& saveDir, const CompressSettings& settings,
                         const StoreOptions& options) {
  Result<StoredUpload> result = storeUpload(file, saveDir, settings, options);
  if (!result) {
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
