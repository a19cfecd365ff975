#include "server/multipart_form.h"

#include <utility>

namespace parlix {

Result<std::unique_ptr<ByteReader>> MultipartPart::open() const { return openKeptContent(memory_, temp_, size_); }

std::optional<TempFile> MultipartPart::takeTempFile() {
  if (temp_ && temp_->parked()) (void)temp_->unpark();  // a failure shows at the owner's first use
  return std::exchange(temp_, std::nullopt);
}

ReceivedFile MultipartPart::takeFile() {
  if (memory_ != nullptr) return {fileName_, std::move(memory_)};
  // Handed over parked as it is: the file's store opens it when its turn comes.
  if (std::optional<TempFile> temp = std::exchange(temp_, std::nullopt)) return {fileName_, std::move(*temp), size_};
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
