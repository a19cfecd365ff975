#pragma once
// A file that arrived whole and waits to be stored: a file part of a form, or
// a resumable upload once its last byte is here. Its content is held in
// memory or in a temporary file in the save folder; the store reads it or,
// where that spares a copy, takes the temporary file over and names it.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/byte_reader.h"
#include "platform/error.h"
#include "platform/temp_file.h"

namespace parlix {

// Content held in memory, in blocks that grow with it (no reallocation, at
// most about twice the content's size allocated). Blocks of 2 MiB are backed
// by huge pages where the system offers them: first touching memory page by
// page is slow on virtual machines (tens of microseconds per 4 KiB page).
class MemoryContent {
 public:
  void append(const char* data, size_t size);
  [[nodiscard]] uint64_t size() const { return size_; }
  struct FreeBlock {
    void operator()(char* p) const;
  };
  struct Block {
    std::unique_ptr<char, FreeBlock> data;
    size_t used = 0;
    size_t capacity = 0;
  };
  [[nodiscard]] const std::vector<Block>& blocks() const { return blocks_; }

 private:
  std::vector<Block> blocks_;
  uint64_t size_ = 0;
};

class ReceivedFile {
 public:
  // Content held in memory.
  ReceivedFile(std::string name, std::shared_ptr<const MemoryContent> memory);
  // Content in a temporary file, of size bytes (the file may have been
  // written through its descriptor, so its own count may not tell).
  ReceivedFile(std::string name, TempFile file, uint64_t size);

  // The name the client gave, reduced to its last path element.
  [[nodiscard]] const std::string& name() const { return name_; }
  [[nodiscard]] uint64_t size() const { return size_; }
  // True while the content is here (not handed over).
  [[nodiscard]] bool hasContent() const { return memory_ != nullptr || temp_.has_value(); }

  // Opens the content from its beginning; each reader is independent and
  // may outlive the file.
  [[nodiscard]] Result<std::unique_ptr<ByteReader>> open() const;
  // Hands over the temporary file that holds the content; nullopt when the
  // content is in memory or gone. Readers opened before go on reading.
  std::optional<TempFile> takeTempFile();
  // Lets go of the content (a temporary file is removed) once the file is
  // done with.
  void dropContent();

 private:
  std::string name_;
  uint64_t size_ = 0;
  std::shared_ptr<const MemoryContent> memory_;
  std::optional<TempFile> temp_;
};

// A reader of content held in memory, from its beginning.
std::unique_ptr<ByteReader> openMemoryContent(std::shared_ptr<const MemoryContent> content);
// A reader of the first size bytes of a temporary file, through a descriptor
// of its own.
Result<std::unique_ptr<ByteReader>> openTempFileContent(const TempFile& file, uint64_t size);
// A reader of content kept one way or the other (memory first); fails when
// neither holds it any more.
Result<std::unique_ptr<ByteReader>> openKeptContent(const std::shared_ptr<const MemoryContent>& memory,
                                                    const std::optional<TempFile>& temp, uint64_t size);

}  // namespace parlix
