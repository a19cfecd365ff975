#include "server/upload_record.h"

namespace parlix {

json::Value toJson(const UploadRecord& record) {
  json::Members m;
  m.reserve(6);
  m.emplace_back("fileName", record.FileName);
  m.emplace_back("size", record.Size);
  m.emplace_back("timestamp", record.Timestamp);
  m.emplace_back("savePath", record.SavePath);
  if (record.Compressed) m.emplace_back("compressed", true);
  if (record.OriginalSize != 0) m.emplace_back("originalSize", record.OriginalSize);
  return m;
}

}  // namespace parlix
