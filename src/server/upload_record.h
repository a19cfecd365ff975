#pragma once
// One saved file, as listed in the history, the "upload:completed" event and
// the upload answer.

#include <cstdint>
#include <string>

#include "platform/json.h"

namespace parlix {

struct UploadRecord {
  std::string fileName;
  int64_t size = 0;
  std::string timestamp;
  std::string savePath;
  bool compressed = false;
  int64_t originalSize = 0;

  bool operator==(const UploadRecord&) const = default;
};

// The record's one JSON form: members in field order, "compressed" only when
// true, "originalSize" only when not 0.
json::Value toJson(const UploadRecord& record);

}  // namespace parlix
