#pragma once
// One saved file, as listed in the history, the "upload:completed" event and
// the upload answer.

#include <cstdint>
#include <string>

#include "platform/json.h"

namespace parlix {

struct UploadRecord {
  std::string FileName;
  int64_t Size = 0;
  std::string Timestamp;
  std::string SavePath;
  bool Compressed = false;
  int64_t OriginalSize = 0;

  bool operator==(const UploadRecord&) const = default;
};

// The record's one JSON form: members in field order, "compressed" only when
// true, "originalSize" only when not 0.
json::Value toJson(const UploadRecord& record);

}  // namespace parlix
