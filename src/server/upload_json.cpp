/*
 * Builds the JSON bodies of the upload answers. Each body is compact JSON with a trailing newline.
 * An UploadOutcome turns one request's stored records and failures into a status and an answer.
 * Only a noSpace failure reports the bytes that unfinished resumable uploads hold in the save
 * folder.
 */
#include "server/upload_json.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <utility>

#include "server/size_text.h"
#include "server/tus_staging.h"

namespace parlix {

http::Response jsonResponse(int status, const json::Value& value) {
  http::Response r;
  r.status = status;
  r.headers = {{"Content-Type", "application/json; charset=utf-8"}};
  r.body = json::encode(value, json::Layout::Compact);
  r.body += '\n';
  return r;
}

void writeJSON(http::ResponseWriter& w, int status, const json::Value& value) { w.send(jsonResponse(status, value)); }

json::Value errorAnswer(std::string_view message) {
  return std::map<std::string, json::Value>{{"error", json::Value(message)}};
}

json::Value failureAnswer(UploadFailureReason reason, std::string_view message,
                          std::optional<uint64_t> unfinishedBytes) {
  std::map<std::string, json::Value> out{
      {"error", json::Value(message)},
      {"reason", json::Value(reasonCode(reason))},
      {"success", false},
  };
  // unfinishedBytes is added even when it is zero, but the error text is extended only when it is
  // positive.
  if (reason == UploadFailureReason::noSpace && unfinishedBytes) {
    out["unfinishedBytes"] = json::Value(static_cast<int64_t>(*unfinishedBytes));
    if (*unfinishedBytes > 0) out["error"] = json::Value(std::string(message) + unfinishedHoldText(*unfinishedBytes));
  }
  return out;
}

std::optional<uint64_t> unfinishedOnFullDisk(UploadFailureReason reason, const std::string& saveDir) {
  // Without a save folder there is nothing to measure, so nothing is reported.
  if (reason != UploadFailureReason::noSpace || saveDir.empty()) return std::nullopt;
  return unfinishedTusBytes(saveDir);
}

UploadFailureReason UploadOutcome::reason() const {
  auto any = [&](UploadFailureReason r) {
    return std::ranges::any_of(failed, [r](const UploadFailure& f) { return f.reason == r; });
  };
  // Picks one reason by priority: a single noSpace file among notWritable ones still makes the
  // whole answer noSpace, and so status 507.
  if (any(UploadFailureReason::noSpace)) return UploadFailureReason::noSpace;
  if (any(UploadFailureReason::notWritable)) return UploadFailureReason::notWritable;
  return UploadFailureReason::saveFailed;
}

int UploadOutcome::status() const {
  // Nothing failed means 200, even when nothing was stored either.
  if (failed.empty()) return 200;
  return reason() == UploadFailureReason::noSpace ? 507 : 500;
}

json::Value UploadOutcome::answer() const {
  json::Array files;
  for (const UploadRecord& r : stored) files.push_back(toJson(r));
  const auto count = static_cast<int64_t>(stored.size());
  if (failed.empty()) {
    return std::map<std::string, json::Value>{
        {"count", count},
        {"files", files.empty() ? json::Value(nullptr) : json::Value(std::move(files))},
        {"success", true},
    };
  }
  json::Array failures;
  for (const UploadFailure& f : failed) {
    failures.push_back(std::map<std::string, json::Value>{
        {"fileName", json::Value(f.fileName)},
        {"reason", json::Value(reasonCode(f.reason))},
    });
  }
  const UploadFailureReason r = reason();
  json::Value base = failureAnswer(r, reasonText(r), unfinishedBytes);
  std::map<std::string, json::Value> out{
      {"count", count},
      {"failed", json::Value(std::move(failures))},
      {"files", json::Value(std::move(files))},
  };
  // The keys of base (error, reason, success and, when set, unfinishedBytes) never clash with
  // count, failed or files, so emplace adds every one of them.
  for (const auto& [key, value] : *base.asObject()) out.emplace(key, value);
  return out;
}

}  // namespace parlix
