#include "server/upload_store.h"

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <ctime>
#include <memory>
#include <span>
#include <utility>

#include "imagecompress/imagecompress.h"
#include "platform/fs.h"
#include "platform/log.h"
#include "platform/timetext.h"
#include "server/naming.h"
#include "server/publish.h"

namespace parlix {
namespace {

// Copy buffer of the plain way for content held in memory.
constexpr size_t kCopyChunk = size_t{256} * 1024;

std::atomic<bool> unnamedTempFiles{true};

TempFile::Kind tempKind() { return unnamedTempFiles ? TempFile::Kind::Auto : TempFile::Kind::HiddenName; }

// Writes bytes held in memory whole (0644) under the first free candidate
// of name.
Result<StoredFile> writeWhole(const std::string& saveDir, const std::string& name, std::string_view bytes) {
  Result<TempFile> tmp = TempFile::create(saveDir, 0644, tempKind());
  if (!tmp) return tmp.error();
  if (Status s = tmp->write(bytes)) return *s;
  return tmp->publish(name);
}

// Lets the recompression read a part's content, and tells a failed read
// (nothing to store) from a failed decode (the upload to store as it came).
class PartByteReader final : public ByteReader {
 public:
  explicit PartByteReader(ByteReader& reader) : reader_(reader) {}

  Result<size_t> read(std::span<char> buf) override {
    Result<size_t> n = reader_.read(buf);
    if (!n) failed_ = true;
    return n;
  }
  [[nodiscard]] std::optional<uint64_t> sizeHint() const override { return reader_.sizeHint(); }
  [[nodiscard]] bool failed() const { return failed_; }

 private:
  ByteReader& reader_;
  bool failed_ = false;
};

StoredUpload stored(const StoredFile& file, int64_t size, bool compressed, int64_t originalSize, std::string logLine) {
  UploadRecord r;
  r.FileName = file.name;
  r.Size = size;
  r.Timestamp = timestampText(std::time(nullptr));
  r.SavePath = file.path;
  r.Compressed = compressed;
  r.OriginalSize = originalSize;
  return StoredUpload{std::move(r), std::move(logLine)};
}

// The plain way: the content as it came, under the cleaned name (0666).
std::optional<StoredUpload> storePlain(MultipartPart& part, const std::string& saveDir, const std::string& received,
                                       const std::string& cleaned) {
  const std::string firstPath = joinSavePath(saveDir, cleaned);
  auto done = [](const StoredFile& file, uint64_t size) {
    return stored(file, static_cast<int64_t>(size), false, 0,
                  fmt::format("File saved: {} ({} bytes)", file.path, size));
  };

  if (std::optional<TempFile> spilled = part.takeTempFile()) {
    // Already in the save folder: it only needs its name.
    Result<StoredFile> file = spilled->publish(cleaned);
    if (!file) {
      logf("Failed to create file {}: {}", firstPath, file.error().message());
      return std::nullopt;
    }
    return done(*file, part.size());
  }

  Result<std::unique_ptr<ByteReader>> reader = part.open();
  if (!reader) {
    logf("Failed to open uploaded file {}: {}", received, reader.error().message());
    return std::nullopt;
  }
  Result<TempFile> tmp = TempFile::create(saveDir, 0666, tempKind());
  if (!tmp) {
    logf("Failed to create file {}: {}", firstPath, tmp.error().message());
    return std::nullopt;
  }
  const std::unique_ptr<char[]> buf(new char[kCopyChunk]);
  for (;;) {
    Result<size_t> n = (*reader)->read(std::span<char>(buf.get(), kCopyChunk));
    Status failure = n ? tmp->write(std::string_view(buf.get(), *n)) : n.status();
    if (failure) {
      logf("Failed to write file {}: {}", firstPath, failure->message());
      return std::nullopt;  // the temporary file goes with tmp
    }
    if (*n == 0) break;
  }
  reader->reset();
  Result<StoredFile> file = tmp->publish(cleaned);
  if (!file) {
    logf("Failed to create file {}: {}", firstPath, file.error().message());
    return std::nullopt;
  }
  return done(*file, tmp->size());
}

// The recompression way.
std::optional<StoredUpload> storeRecompressed(const MultipartPart& part, const std::string& saveDir,
                                              const std::string& received, const std::string& cleaned,
                                              const CompressSnapshot& settings) {
  ReaderCompressResult r;
  {
    Result<std::unique_ptr<ByteReader>> reader = part.open();
    if (!reader) {
      logf("Failed to open uploaded file {}: {}", received, reader.error().message());
      return std::nullopt;
    }
    PartByteReader bytes(**reader);
    r = CompressImageFromReader(bytes, cleaned, settings.imageQuality);
    if (bytes.failed()) {
      // Nothing of the upload is left to store: it could not be read back.
      logf("Failed to open uploaded file {}: {}", received, r.Err ? r.Err->message() : "read failed");
      return std::nullopt;
    }
  }  // the content is closed here, whatever the outcome

  if (r.Err) {
    logf("Compression failed for {}: {}, saving original", cleaned, r.Err->message());
    Result<StoredFile> file = writeWhole(saveDir, cleaned, r.Input);
    if (!file) {
      logf("Failed to write fallback file {}: {}", joinSavePath(saveDir, cleaned), file.error().message());
      return std::nullopt;
    }
    return stored(*file, static_cast<int64_t>(r.Input.size()), false, 0,
                  fmt::format("File saved (compression failed, original): {} ({} bytes)", file->path, r.Input.size()));
  }

  const CompressResult& result = *r.Result;
  const NameParts parts = stemAndExtension(cleaned);
  if (settings.keepOriginal) {
    const std::string copyName = std::string(parts.stem) + "_original" + std::string(parts.extension);
    Result<StoredFile> copy = writeWhole(saveDir, copyName, r.Input);
    if (!copy) {
      logf("Failed to save original copy {}: {}", joinSavePath(saveDir, copyName), copy.error().message());
    } else {
      logf("Original copy saved: {} ({} bytes)", copy->path, r.Input.size());
    }
  }

  std::string storedName = cleaned;
  if (result.DidCompress && lowerExtension(cleaned) != result.Extension) {
    storedName = std::string(parts.stem) + result.Extension;
  }
  Result<StoredFile> file = writeWhole(saveDir, storedName, result.Data);
  if (!file) {
    logf("Failed to write compressed file {}: {}", joinSavePath(saveDir, storedName), file.error().message());
    return std::nullopt;
  }
  std::string line = result.DidCompress
                         ? fmt::format("File saved (compressed): {} ({} bytes → {} bytes)", file->path,
                                       result.OriginalSize, result.NewSize)
                         : fmt::format("File saved (no size reduction): {} ({} bytes)", file->path, result.Data.size());
  return stored(*file, static_cast<int64_t>(result.Data.size()), result.DidCompress, result.OriginalSize,
                std::move(line));
}

}  // namespace

void setUploadTempFilesUnnamed(bool unnamed) { unnamedTempFiles = unnamed; }
bool uploadTempFilesUnnamed() { return unnamedTempFiles; }

Status createSaveDir(const std::string& dir) { return makeDirs(dir, 0755); }

std::optional<StoredUpload> storeUpload(MultipartPart& part, const std::string& saveDir,
                                        const CompressSnapshot& settings) {
  const std::string& received = part.fileName();
  const std::string cleaned = sanitizeFilename(received);
  if (!part.hasContent()) {
    logf("Failed to open uploaded file {}: {}", received, "the part's content is not here");
    return std::nullopt;
  }
  if (settings.compressImages && IsCompressibleImage(cleaned)) {
    return storeRecompressed(part, saveDir, received, cleaned, settings);
  }
  return storePlain(part, saveDir, received, cleaned);
}

}  // namespace parlix
