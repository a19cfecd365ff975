#include "server/multipart_form.h"

#include <utility>

namespace parlix {

Result<std::unique_ptr<ByteReader>> MultipartPart::open() const {
  if (memory_ != nullptr) return openMemoryContent(memory_);
  if (temp_) return openTempFileContent(*temp_, size_);
  return Error("failed to open uploaded content: the part's content is not here");
}

std::optional<TempFile> MultipartPart::takeTempFile() {
  std::optional<TempFile> out = std::move(temp_);
  temp_.reset();
  return out;
}

ReceivedFile MultipartPart::takeFile() {
  if (memory_ != nullptr) return {fileName_, std::move(memory_)};
  if (temp_) {
    ReceivedFile file(fileName_, std::move(*temp_), size_);
    temp_.reset();
    return file;
  }
  return {fileName_, nullptr};
}

std::vector<MultipartPart*> MultipartForm::files(std::string_view fieldName) {
  std::vector<MultipartPart*> out;
  for (MultipartPart& p : parts_) {
    if (p.isFile() && p.fieldName() == fieldName) out.push_back(&p);
  }
  return out;
}

}  // namespace parlix
