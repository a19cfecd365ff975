/*
 * Builds one UploadRecord's JSON object: four members always, the other two only when they carry
 * something.
 */
#include "server/upload_record.h"

namespace parlix {

json::Value toJson(const UploadRecord& record) {
  json::Members m;
  m.reserve(6);
  m.emplace_back("fileName", record.fileName);
  m.emplace_back("size", record.size);
  m.emplace_back("timestamp", record.timestamp);
  m.emplace_back("savePath", record.savePath);
  if (record.compressed) m.emplace_back("compressed", true);
  if (record.originalSize != 0) m.emplace_back("originalSize", record.originalSize);
  return m;
}

}  // namespace parlix
