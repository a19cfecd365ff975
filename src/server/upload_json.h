#pragma once
// The JSON answers of the upload endpoint: compact JSON (map members in byte
// order of their keys, < > & escaped) followed by one line feed, sent as
// "application/json; charset=utf-8".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/http.h"
#include "platform/json.h"
#include "server/server_hooks.h"
#include "server/upload_failure.h"
#include "server/upload_record.h"

namespace parlix {

// The whole answer for a status and a value.
http::Response jsonResponse(int status, const json::Value& value);

// Sends jsonResponse(status, value).
void writeJSON(http::ResponseWriter& w, int status, const json::Value& value);

// {"error": message}
json::Value errorAnswer(std::string_view message);

// {"error": message, "reason": reasonCode(reason), "success": false}; for
// noSpace with unfinishedBytes given, also "unfinishedBytes", and the error
// says how much unfinished uploads hold when they hold anything.
json::Value failureAnswer(UploadFailureReason reason, std::string_view message,
                          std::optional<uint64_t> unfinishedBytes = std::nullopt);

// What the unfinished resumable uploads hold in saveDir when reason is
// noSpace (nothing otherwise): a full disk's answer tells it.
std::optional<uint64_t> unfinishedOnFullDisk(UploadFailureReason reason, const std::string& saveDir);

// What became of the files of one request, in the order they were handled.
struct UploadOutcome {
  std::vector<UploadRecord> stored;
  std::vector<UploadFailure> failed;
  // What unfinished resumable uploads hold in the save folder, told by the
  // answer of a full disk (see failureAnswer).
  std::optional<uint64_t> unfinishedBytes{};

  // The reason of the whole answer: noSpace when any file failed for lack of
  // space, else notWritable when any failed for that, else saveFailed.
  // Only when failed is not empty.
  [[nodiscard]] UploadFailureReason reason() const;
  // 200 when every file was stored; else 507 for noSpace and 500 otherwise.
  [[nodiscard]] int status() const;
  // Every file stored: {"count": N, "files": [records] (null when N is 0),
  // "success": true}. Otherwise {"count": N, "error": text of the reason,
  // "failed": [{"fileName": cleaned name, "reason": code}, ...], "files":
  // [records of the stored files], "reason": code, "success": false}.
  [[nodiscard]] json::Value answer() const;
};

}  // namespace parlix
