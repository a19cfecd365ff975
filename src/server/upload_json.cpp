#include "server/upload_json.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <utility>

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

json::Value failureAnswer(UploadFailureReason reason, std::string_view message) {
  return std::map<std::string, json::Value>{
      {"error", json::Value(message)},
      {"reason", json::Value(reasonCode(reason))},
      {"success", false},
  };
}

UploadFailureReason UploadOutcome::reason() const {
  auto any = [&](UploadFailureReason r) {
    return std::ranges::any_of(failed, [r](const UploadFailure& f) { return f.reason == r; });
  };
  if (any(UploadFailureReason::noSpace)) return UploadFailureReason::noSpace;
  if (any(UploadFailureReason::notWritable)) return UploadFailureReason::notWritable;
  return UploadFailureReason::saveFailed;
}

int UploadOutcome::status() const {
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
  return std::map<std::string, json::Value>{
      {"count", count},
      {"error", json::Value(reasonText(r))},
      {"failed", json::Value(std::move(failures))},
      {"files", json::Value(std::move(files))},
      {"reason", json::Value(reasonCode(r))},
      {"success", false},
  };
}

}  // namespace parlix
