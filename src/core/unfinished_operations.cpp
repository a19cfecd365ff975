// The window's view of the resumable uploads that have not arrived whole:
// listing those of the save folder and discarding one at the user's word.
// Nothing else removes them before their expiry.
#include <fmt/format.h>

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

std::string byteSizeText(uint64_t bytes) {
  constexpr uint64_t kKB = 1024;
  constexpr uint64_t kMB = kKB * 1024;
  constexpr uint64_t kGB = kMB * 1024;
  // bytes / unit rounded half up to `decimals` decimals, in integers.
  auto scaled = [bytes](uint64_t unit, int decimals) {
    const uint64_t factor = decimals == 1 ? 10 : 100;
    const uint64_t units = (bytes * factor + unit / 2) / unit;
    return fmt::format("{}.{:0{}}", units / factor, units % factor, decimals);
  };
  if (bytes < kKB) return fmt::format("{} B", bytes);
  if (bytes < kMB) return scaled(kKB, 1) + " KB";
  if (bytes < kGB) return scaled(kMB, 1) + " MB";
  return scaled(kGB, 2) + " GB";
}

std::string unfinishedHoldText(uint64_t bytes) { return "; unfinished uploads hold " + byteSizeText(bytes); }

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
