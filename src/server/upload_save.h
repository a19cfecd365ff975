#pragma once
// What both upload endpoints do around storing: make the save folder ready
// before any of a body is read, and record what became of each file (in the
// answer's outcome, through the hooks and in the log).

#include <optional>
#include <string>
#include <vector>

#include "server/server_hooks.h"
#include "server/upload_failure.h"
#include "server/upload_json.h"
#include "server/upload_store.h"

namespace parlix {

// Why the save folder cannot take files, for the refusal's answer: the
// failure was logged and reported through hooks.failed already.
struct UnusableSaveFolder {
  UploadFailureReason reason = UploadFailureReason::saveFailed;
  std::string text;  // the answer's "error"
};

// The save folder of one request: read from the settings once, so that a
// change of the setting meanwhile does not move its files, and created.
struct SaveFolder {
  std::string dir;
  std::optional<UnusableSaveFolder> unusable;  // set when dir cannot be used
};
// A failure is reported under the names the request was meant to carry
// (sent_names.h), one failure each, or nameless when none is known.
SaveFolder prepareSaveFolder(const ServerHooks& hooks, const std::vector<std::string>& names = {});

// Reports a failure of the whole request once for each name (already
// cleaned), or once without a name when names is empty.
void reportForNames(const ServerHooks& hooks, const std::vector<std::string>& names, UploadFailureReason reason,
                    const Error& error);

// Collects the outcome of one request's files and reports each as it comes.
class UploadReport {
 public:
  explicit UploadReport(const ServerHooks& hooks) : hooks_(hooks) {}

  // Stores file in saveDir and records the result either way.
  void store(ReceivedFile& file, const std::string& saveDir, const CompressSettings& settings,
             const StoreOptions& options);
  // A stored file: into the outcome, to hooks.stored, then its log line.
  void stored(const StoredUpload& file);
  // A file that was not stored: into the outcome, then to hooks.failed.
  void failed(const UploadFailure& failure);

  [[nodiscard]] const UploadOutcome& outcome() const { return outcome_; }

 private:
  const ServerHooks& hooks_;
  UploadOutcome outcome_;
};

}  // namespace parlix
