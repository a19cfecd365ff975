// The recent uploads: at most ten records, newest first, kept in memory only.

#include <algorithm>
#include <utility>

#include "core/app.h"

namespace parlix {
namespace {

constexpr size_t kHistoryLimit = 10;

}  // namespace

void App::addUploadRecord(UploadRecord record) {
  std::lock_guard lock(historyMu);
  std::vector<UploadRecord> next;
  next.reserve(std::min(history.size() + 1, kHistoryLimit));
  next.push_back(std::move(record));
  for (const UploadRecord& r : history) {
    if (next.size() == kHistoryLimit) break;
    next.push_back(r);
  }
  history = std::move(next);
  // Emitted under the lock so that events leave in history order. The emit
  // only queues the event, so nothing here waits for the page (which reacts by
  // calling GetUploadHistory and so needs this lock).
  if (std::shared_ptr<ShellContext> ctx = context()) ctx->emit("upload:completed", toJson(history.front()));
}

std::vector<UploadRecord> App::getUploadHistory() {
  std::lock_guard lock(historyMu);
  return history;
}

}  // namespace parlix
