#include "server/upload_store.h"

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <ctime>
#include <memory>
#include <span>
#include <utility>

#include "imagecompress/imagecompress.h"
#include "platform/ascii.h"
#include "platform/fs.h"
#include "platform/log.h"
#include "platform/temp_file.h"
#include "platform/timetext.h"
#include "server/naming.h"
#include "server/publish.h"

namespace parlix {
namespace {

// Copy buffer of the plain way for content held in memory.
constexpr size_t kCopyChunk = size_t{256} * 1024;

std::atomic<bool> unnamedTempFiles{true};

TempFile::Kind tempKind() { return unnamedTempFiles ? TempFile::Kind::Auto : TempFile::Kind::HiddenName; }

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

// A failure of the file: logged as "<step>: <cause>" and returned as the
// cause wrapped in the step's lower-case form.
Error fileFailure(std::string step, const Error& cause) {
  logf("{}: {}", step, cause.message());
  step[0] = ascii::toLower(step[0]);
  return cause.wrap(step);
}

StoredUpload stored(const StoredFile& file, int64_t size, bool compressed, int64_t originalSize, std::string logLine) {
  UploadRecord r;
  r.fileName = file.name;
  r.size = size;
  r.timestamp = timestampText(std::time(nullptr));
  r.savePath = file.path;
  r.compressed = compressed;
  r.originalSize = originalSize;
  return StoredUpload{std::move(r), std::move(logLine)};
}

// The plain way: the content as it came, under the cleaned name (0666).
Result<StoredUpload> storePlain(MultipartPart& part, const std::string& saveDir, const std::string& received,
                                const std::string& cleaned) {
  const std::string firstPath = joinSavePath(saveDir, cleaned);
  auto done = [](const StoredFile& file, uint64_t size) {
    return stored(file, static_cast<int64_t>(size), false, 0,
                  fmt::format("File saved: {} ({} bytes)", file.path, size));
  };

  if (std::optional<TempFile> spilled = part.takeTempFile()) {
    // Already in the save folder: it only needs its name.
    Result<StoredFile> file = publishUnique(*spilled, cleaned);
    if (!file) {
      return fileFailure(fmt::format("Failed to create file {}", firstPath), file.error());
    }
    return done(*file, part.size());
  }

  Result<std::unique_ptr<ByteReader>> reader = part.open();
  if (!reader) {
    return fileFailure(fmt::format("Failed to open uploaded file {}", received), reader.error());
  }
  Result<TempFile> tmp = TempFile::create(saveDir, 0666, tempKind());
  if (!tmp) {
    return fileFailure(fmt::format("Failed to create file {}", firstPath), tmp.error());
  }
  const std::unique_ptr<char[]> buf(new char[kCopyChunk]);
  for (;;) {
    Result<size_t> n = (*reader)->read(std::span<char>(buf.get(), kCopyChunk));
    Status failure = n ? tmp->write(std::string_view(buf.get(), *n)) : n.status();
    if (!failure.ok()) {
      // The temporary file goes with tmp.
      return fileFailure(fmt::format("Failed to write file {}", firstPath), *failure);
    }
    if (*n == 0) break;
  }
  reader->reset();
  Result<StoredFile> file = publishUnique(*tmp, cleaned);
  if (!file) {
    return fileFailure(fmt::format("Failed to create file {}", firstPath), file.error());
  }
  return done(*file, tmp->size());
}

// The recompression way.
Result<StoredUpload> storeRecompressed(const MultipartPart& part, const std::string& saveDir,
                                       const std::string& received, const std::string& cleaned,
                                       const CompressSettings& settings) {
  ReaderCompressResult r;
  {
    Result<std::unique_ptr<ByteReader>> reader = part.open();
    if (!reader) {
      return fileFailure(fmt::format("Failed to open uploaded file {}", received), reader.error());
    }
    PartByteReader bytes(**reader);
    r = compressImageFromReader(bytes, cleaned, settings.imageQuality);
    if (bytes.failed()) {
      // Nothing of the upload is left to store: it could not be read back.
      return fileFailure(fmt::format("Failed to open uploaded file {}", received),
                         !r.err.ok() ? *r.err : Error("read failed"));
    }
  }  // the content is closed here, whatever the outcome

  if (!r.err.ok()) {
    logf("Compression failed for {}: {}, saving original", cleaned, r.err->message());
    Result<StoredFile> file = publishBytes(saveDir, cleaned, r.input, 0644, tempKind());
    if (!file) {
      return fileFailure(fmt::format("Failed to write fallback file {}", joinSavePath(saveDir, cleaned)), file.error());
    }
    return stored(*file, static_cast<int64_t>(r.input.size()), false, 0,
                  fmt::format("File saved (compression failed, original): {} ({} bytes)", file->path, r.input.size()));
  }

  const CompressResult& result = *r.result;
  const NameParts parts = stemAndExtension(cleaned);
  if (settings.keepOriginal) {
    const std::string copyName = std::string(parts.stem) + "_original" + std::string(parts.extension);
    Result<StoredFile> copy = publishBytes(saveDir, copyName, r.input, 0644, tempKind());
    if (!copy) {
      logf("Failed to save original copy {}: {}", joinSavePath(saveDir, copyName), copy.error().message());
    } else {
      logf("Original copy saved: {} ({} bytes)", copy->path, r.input.size());
    }
  }

  std::string storedName = cleaned;
  if (result.didCompress && lowerExtension(cleaned) != result.extension) {
    storedName = std::string(parts.stem) + result.extension;
  }
  Result<StoredFile> file = publishBytes(saveDir, storedName, result.data, 0644, tempKind());
  if (!file) {
    return fileFailure(fmt::format("Failed to write compressed file {}", joinSavePath(saveDir, storedName)),
                       file.error());
  }
  std::string line = result.didCompress
                         ? fmt::format("File saved (compressed): {} ({} bytes → {} bytes)", file->path,
                                       result.originalSize, result.newSize)
                         : fmt::format("File saved (no size reduction): {} ({} bytes)", file->path, result.data.size());
  return stored(*file, static_cast<int64_t>(result.data.size()), result.didCompress, result.originalSize,
                std::move(line));
}

}  // namespace

void setUploadTempFilesUnnamed(bool unnamed) { unnamedTempFiles = unnamed; }
bool uploadTempFilesUnnamed() { return unnamedTempFiles; }

Status createSaveDir(const std::string& dir) {
  Status s = makeDirs(dir, 0755);
  if (s.ok()) removeStaleTempFilesOnce(dir);
  return s;
}

Result<StoredUpload> storeUpload(MultipartPart& part, const std::string& saveDir, const CompressSettings& settings) {
  const std::string& received = part.fileName();
  const std::string cleaned = sanitizeFilename(received);
  if (!part.hasContent()) {
    return fileFailure(fmt::format("Failed to open uploaded file {}", received),
                       Error("the part's content is not here"));
  }
  if (settings.compressImages && isCompressibleImage(cleaned)) {
    return storeRecompressed(part, saveDir, received, cleaned, settings);
  }
  return storePlain(part, saveDir, received, cleaned);
}

}  // namespace parlix
