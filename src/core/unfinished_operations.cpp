// The window's view of the resumable uploads that have not arrived whole:
// listing those of the save folder and discarding one at the user's word.
// Nothing else removes them before their expiry.
#include "core/app.h"
#include "platform/log.h"

namespace parlix {

json::Value toJson(const TusUploads::Unfinished& upload) {
  // Keys in ascending byte order.
  return json::Members{
      {"busy", upload.busy},
      {"created", static_cast<int64_t>(upload.created)},
      {"fileName", upload.fileName},
      {"id", upload.id},
      {"length", static_cast<int64_t>(upload.length)},
      {"received", static_cast<int64_t>(upload.received)},
  };
}

std::vector<TusUploads::Unfinished> App::getUnfinishedUploads() { return fileServer_->unfinishedUploads(); }

Status App::discardUpload(const std::string& id) {
  if (Status s = fileServer_->discardUpload(id); !s.ok()) {
    logf("Failed to {}", s.error().message().substr(std::string_view("failed to ").size()));
    return s;
  }
  return {};
}

uint64_t App::unfinishedBytes() {
  uint64_t total = 0;
  for (const TusUploads::Unfinished& u : fileServer_->unfinishedUploads()) total += u.received;
  return total;
}

}  // namespace parlix
