/*
 * Holds an uploaded file's content either in memory blocks that grow with it or in a temporary
 * file, and hands out readers that each start at the beginning and work on their own.
 * MemoryContent::append fills blocks whose sizes roughly double. MemoryReader walks those blocks
 * through a shared_ptr, so the content lives as long as any reader does. FileReader reads the
 * temporary file by position through its own descriptor, never past the recorded size.
 * openKeptContent prefers memory to the temporary file, and after dropContent every open fails.
 */
#include "server/received_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "platform/big_block.h"
#include "platform/fd_io.h"
#include "platform/log.h"

namespace parlix {
namespace {

constexpr size_t kMinBlock = size_t{16} * 1024;
constexpr size_t kMaxBlock = size_t{2} * 1024 * 1024;  // one huge page

char* allocateBlock(size_t capacity) {
  void* p = nullptr;
  // Only a block of exactly kMaxBlock comes from allocateBigBlock; every smaller block comes from
  // malloc.
  if (capacity == kMaxBlock) {
    p = allocateBigBlock(capacity);
  } else {
    p = std::malloc(capacity);
  }
  // A failed allocation throws std::bad_alloc instead of returning null.
  if (p == nullptr) throw std::bad_alloc();
  return static_cast<char*>(p);
}

class MemoryReader final : public ByteReader {
 public:
  explicit MemoryReader(std::shared_ptr<const MemoryContent> content) : content_(std::move(content)) {}

  Result<size_t> read(std::span<char> buf) override {
    const auto& blocks = content_->blocks();
    size_t done = 0;
    while (done < buf.size() && block_ < blocks.size()) {
      const MemoryContent::Block& b = blocks[block_];
      // A read copies the smaller of what buf still wants and what is left in the current block,
      // and the loop carries on across blocks, so one call can fill buf from several blocks.
      const size_t n = std::min(buf.size() - done, b.used - offset_);
      std::memcpy(buf.data() + done, b.data.get() + offset_, n);
      done += n;
      offset_ += n;
      // Moving on once a block is used up keeps offset_ below the current block's used; past the
      // last block a read returns 0.
      if (offset_ == b.used) {
        ++block_;
        offset_ = 0;
      }
    }
    read_ += done;
    return done;
  }
  [[nodiscard]] std::optional<uint64_t> sizeHint() const override { return content_->size() - read_; }

 private:
  std::shared_ptr<const MemoryContent> content_;
  uint64_t read_ = 0;
  size_t block_ = 0;
  size_t offset_ = 0;
};

// Reads through a descriptor of its own, so that it neither moves the
// temporary file's offset nor depends on the form's lifetime.
class FileReader final : public ByteReader {
 public:
  FileReader(int fd, uint64_t size) : fd_(fd), size_(size) {}
  ~FileReader() override { closeFd(fd_); }
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;

  Result<size_t> read(std::span<char> buf) override {
    // want is capped at the bytes left of size_, so bytes of the file beyond the part are never
    // read, and at the end the read returns 0.
    const size_t want = static_cast<size_t>(std::min<uint64_t>(buf.size(), size_ - offset_));
    if (want == 0) return size_t{0};
    Result<size_t> n = preadSome(fd_, buf.first(want), offset_, "");
    if (!n) return n.error().wrap("failed to read uploaded content");
    // A zero-byte read before size_ bytes are in means the file is shorter than recorded; it is
    // reported as an error so that it is never taken for the end of the content.
    if (*n == 0) return Error("failed to read uploaded content: file is shorter than its part");
    offset_ += *n;
    return n;
  }
  [[nodiscard]] std::optional<uint64_t> sizeHint() const override { return size_ - offset_; }

 private:
  int fd_;
  uint64_t size_;
  uint64_t offset_ = 0;
};

}  // namespace

void MemoryContent::FreeBlock::operator()(char* p) const { std::free(p); }

void MemoryContent::append(const char* data, size_t size) {
  size_ += size;
  while (size > 0) {
    // The new capacity is the number of bytes already stored, clamped to the limits. With 16 KiB
    // stored the next block is 16 KiB, then 32 KiB, 64 KiB and so on, until blocks stay at 2 MiB.
    if (blocks_.empty() || blocks_.back().used == blocks_.back().capacity) {
      // Each new block is about as large as everything before it, so the
      // blocks double up to kMaxBlock and waste at most half of the total.
      const size_t capacity = std::clamp<size_t>(static_cast<size_t>(size_ - size), kMinBlock, kMaxBlock);
      blocks_.push_back(Block{std::unique_ptr<char, FreeBlock>(allocateBlock(capacity)), 0, capacity});
    }
    Block& b = blocks_.back();
    const size_t n = std::min(size, b.capacity - b.used);
    std::memcpy(b.data.get() + b.used, data, n);
    b.used += n;
    data += n;
    size -= n;
  }
}

// A null memory gives size 0 and a file without content.
ReceivedFile::ReceivedFile(std::string name, std::shared_ptr<const MemoryContent> memory)
    : name_(std::move(name)), size_(memory != nullptr ? memory->size() : 0), memory_(std::move(memory)) {}

ReceivedFile::ReceivedFile(std::string name, TempFile file, uint64_t size)
    : name_(std::move(name)), size_(size), temp_(std::move(file)) {}

Result<std::unique_ptr<ByteReader>> ReceivedFile::open() const { return openKeptContent(memory_, temp_, size_); }

std::optional<TempFile> ReceivedFile::takeTempFile() {
  // A parked file is opened again for its new owner; should that fail, the
  // owner's first use of it fails and says why.
  if (temp_ && temp_->parked()) {
    if (Status s = temp_->unpark(); !s.ok()) logf("{}", s->message());
  }
  // Leaving temp_ empty means dropContent and the destructor no longer remove the handed-over
  // file.
  return std::exchange(temp_, std::nullopt);
}

void ReceivedFile::dropContent() {
  // Readers opened earlier keep their own shared_ptr, so the memory is freed only when the last of
  // them is gone.
  memory_.reset();
  temp_.reset();
}

Result<std::unique_ptr<ByteReader>> openKeptContent(const std::shared_ptr<const MemoryContent>& memory,
                                                    const std::optional<TempFile>& temp, uint64_t size) {
  if (memory != nullptr) return openMemoryContent(memory);
  if (temp) return openTempFileContent(*temp, size);
  return Error("failed to open uploaded content: the part's content is not here");
}

std::unique_ptr<ByteReader> openMemoryContent(std::shared_ptr<const MemoryContent> content) {
  return std::make_unique<MemoryReader>(std::move(content));
}

Result<std::unique_ptr<ByteReader>> openTempFileContent(const TempFile& file, uint64_t size) {
  Result<int> fd = file.openForReading();
  if (!fd) return fd.error().wrap("failed to open uploaded content");
  // The FileReader owns the descriptor from openForReading and closes it when it is destroyed.
  return std::unique_ptr<ByteReader>(std::make_unique<FileReader>(*fd, size));
}

}  // namespace parlix
