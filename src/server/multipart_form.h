#pragma once
// The parsed form: every part of a multipart/form-data body in body order,
// with the kept content of file parts either in memory or in a temporary
// file. The form owns its temporary files and removes them when it goes
// away, unless one was handed over.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/byte_reader.h"
#include "platform/error.h"
#include "platform/temp_file.h"
#include "server/received_file.h"

namespace parlix {

class MultipartPart {
 public:
  // The "name" of the part's form-data disposition ("" when it has none).
  [[nodiscard]] const std::string& fieldName() const { return fieldName_; }
  // True when the part carried a non-empty file name.
  [[nodiscard]] bool isFile() const { return !fileName_.empty(); }
  // The file name reduced to its last path element by the Windows rules
  // (never empty for a file; it may be "." or "\" when the name held no
  // element); "" for a part that is no file.
  [[nodiscard]] const std::string& fileName() const { return fileName_; }
  // The part's Content-Type header, "" when absent.
  [[nodiscard]] const std::string& contentType() const { return contentType_; }
  // The length of the content in bytes.
  [[nodiscard]] uint64_t size() const { return size_; }
  // True when the content was kept (file parts of the fields the parser
  // keeps) and is still here (not handed over).
  [[nodiscard]] bool hasContent() const { return memory_ != nullptr || temp_.has_value(); }
  [[nodiscard]] bool inMemory() const { return memory_ != nullptr; }

  // Opens the content from its beginning; each reader is independent and
  // may outlive the form.
  [[nodiscard]] Result<std::unique_ptr<ByteReader>> open() const;

  // Hands over the temporary file that holds the content, for publishing;
  // nullopt when the content is in memory or not kept. The part has no
  // content afterwards; readers opened before go on reading. The parser
  // writes the file through its descriptor, so size() above, not the
  // TempFile's own count, gives the content's length.
  std::optional<TempFile> takeTempFile();

  // Hands over the file with its content, to be stored; the part has no
  // content afterwards.
  ReceivedFile takeFile();

 private:
  friend class MultipartParser;
  std::string fieldName_;
  std::string fileName_;
  std::string contentType_;
  uint64_t size_ = 0;
  std::shared_ptr<const MemoryContent> memory_;
  std::optional<TempFile> temp_;
};

class MultipartForm {
 public:
  // Every part, in body order.
  [[nodiscard]] const std::vector<MultipartPart>& parts() const { return parts_; }
  [[nodiscard]] std::vector<MultipartPart>& parts() { return parts_; }

  // The file parts of a field (exact name), in body order. The pointers
  // stay valid while the form lives and is not moved.
  [[nodiscard]] std::vector<MultipartPart*> files(std::string_view fieldName);

 private:
  friend class MultipartParser;
  std::vector<MultipartPart> parts_;
};

}  // namespace parlix
