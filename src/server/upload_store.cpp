#include "server/upload_store.h"

#include <cerrno>
#include <ctime>
#include <memory>
#include <span>
#include <utility>

#include "imagecompress/declared_size.h"
#include "imagecompress/decode_budget.h"
#include "imagecompress/imagecompress.h"
#include "imagecompress/recompress_gate.h"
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
Result<StoredUpload> storePlain(ReceivedFile& part, const std::string& saveDir, const std::string& received,
                                const std::string& cleaned, const StoreOptions& options) {
  const std::string firstPath = joinSavePath(saveDir, cleaned);
  auto done = [](const StoredFile& file, uint64_t size) {
    return stored(file, static_cast<int64_t>(size), false, 0,
                  fmt::format("File saved: {} ({} bytes)", file.path, size));
  };

  if (std::optional<TempFile> spilled = part.takeTempFile()) {
    // Already in the save folder: it only needs its name.
    Result<StoredFile> file = publishUnique(*spilled, cleaned, options.maxStampNumber, options.beforeNaming);
    if (!file) {
      return fileFailure(fmt::format("Failed to create file {}", firstPath), file.error());
    }
    return done(*file, part.size());
  }

  Result<std::unique_ptr<ByteReader>> reader = part.open();
  if (!reader) {
    return fileFailure(fmt::format("Failed to open uploaded file {}", received), reader.error());
  }
  Result<TempFile> tmp = TempFile::create(saveDir, 0666, options.tempKind);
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
  Result<StoredFile> file = publishUnique(*tmp, cleaned, options.maxStampNumber, options.beforeNaming);
  if (!file) {
    return fileFailure(fmt::format("Failed to create file {}", firstPath), file.error());
  }
  return done(*file, tmp->size());
}

// Takes the recompressed output into a temporary file in the save folder as
// it is encoded, and tells a failed write (the disk) from a failed encode.
class TempFileSink final : public ByteSink {
 public:
  explicit TempFileSink(TempFile& file) : file_(file) {}
  Status write(std::string_view data) override {
    Status st = file_.write(data);
    if (!st.ok() && failure_.ok()) failure_ = st;
    return st;
  }
  [[nodiscard]] const Status& failure() const { return failure_; }

 private:
  TempFile& file_;
  Status failure_;
};

// Copies the part's content into a new temporary file in saveDir (0644).
Result<TempFile> copyOfContent(const ReceivedFile& part, const std::string& saveDir, const StoreOptions& options) {
  Result<std::unique_ptr<ByteReader>> reader = part.open();
  if (!reader) return reader.error();
  Result<TempFile> tmp = TempFile::create(saveDir, 0644, options.tempKind);
  if (!tmp) return tmp.error();
  const std::unique_ptr<char[]> buf(new char[kCopyChunk]);
  for (;;) {
    Result<size_t> n = (*reader)->read(std::span<char>(buf.get(), kCopyChunk));
    if (!n) return n.error();
    if (*n == 0) return tmp;
    if (Status st = tmp->write(std::string_view(buf.get(), *n)); !st.ok()) return st.error();
  }
}

// Stores the part's content as it came under name (0644): its temporary file
// gets the name when it has one (the part has no content afterwards), else
// the content is copied into a new one. copy: always copy, leaving the part
// its content. what: the stored file itself, or a copy beside it (which
// options.beforeNaming is not told of).
enum class Published { storedFile, copyBeside };
Result<StoredFile> publishContent(ReceivedFile& part, const std::string& saveDir, const std::string& name, bool copy,
                                  const StoreOptions& options, Published what) {
  const BeforeNaming noHook;
  const BeforeNaming& hook = what == Published::storedFile ? options.beforeNaming : noHook;
  if (!copy) {
    if (std::optional<TempFile> own = part.takeTempFile()) {
      if (Status st = narrowFileMode(own->fd(), 0644); !st.ok()) return st.error();
      return publishUnique(*own, name, options.maxStampNumber, hook);
    }
  }
  Result<TempFile> tmp = copyOfContent(part, saveDir, options);
  if (!tmp) return tmp.error();
  return publishUnique(*tmp, name, options.maxStampNumber, hook);
}

// What recompressing the part will cost, as the gate ranks it: its byte
// size, and the pixels its header declares (read from its first bytes; a
// content that cannot be opened here fails when it is opened to be read).
RecompressGate::Cost recompressCost(const ReceivedFile& part) {
  RecompressGate::Cost cost{.bytes = part.size(), .pixels = std::nullopt};
  if (Result<std::unique_ptr<ByteReader>> reader = part.open()) {
    if (std::optional<DeclaredSize> size = probeDeclaredSize(**reader)) cost.pixels = size->pixels();
  }
  return cost;
}

// The recompression way. At most one recompression per core runs at once,
// and one more small picture; the decoders take their memory from the
// process's decoding budget.
Result<StoredUpload> storeRecompressed(ReceivedFile& part, const std::string& saveDir, const std::string& received,
                                       const std::string& cleaned, const CompressSettings& settings,
                                       const StoreOptions& options) {
  Result<TempFile> out = TempFile::create(saveDir, 0644, options.tempKind);
  if (!out) {
    return fileFailure(fmt::format("Failed to create file {}", joinSavePath(saveDir, cleaned)), out.error());
  }
  Result<Reencoded> done = Error("not started");
  {
    RecompressGate::Pass pass = RecompressGate::process().enter(recompressCost(part));  // cheaper first
    Result<std::unique_ptr<ByteReader>> reader = part.open();
    if (!reader) {
      return fileFailure(fmt::format("Failed to open uploaded file {}", received), reader.error());
    }
    PartByteReader bytes(**reader);
    TempFileSink sink(*out);
    DecodeLimits limits;
    limits.budget = &DecodeBudget::process();
    done = recompressImage(bytes, sink, cleaned, settings.imageQuality, limits);
    if (bytes.failed()) {
      // Nothing of the upload is left to store: it could not be read back.
      return fileFailure(fmt::format("Failed to open uploaded file {}", received),
                         !done ? done.error() : Error("read failed"));
    }
    if (!sink.failure().ok()) {
      // The upload itself may still fit (its own temporary file needs no
      // room): it is stored as it came.
      done = sink.failure()->wrap("failed to write the recompressed image");
    }
  }  // the content is closed and the place given back here, whatever the outcome

  const auto inputSize = static_cast<int64_t>(part.size());
  if (!done && isDataAfterImage(done.error())) {
    out->discard();
    logf("Compression skipped for {}: it carries data after the end of the image, storing it as it came", cleaned);
    Result<StoredFile> file = publishContent(part, saveDir, cleaned, false, options, Published::storedFile);
    if (!file) {
      return fileFailure(fmt::format("Failed to create file {}", joinSavePath(saveDir, cleaned)), file.error());
    }
    return stored(
        *file, inputSize, false, 0,
        fmt::format("File saved (stored as it came: data after the image): {} ({} bytes)", file->path, inputSize));
  }
  if (!done) {
    out->discard();
    logf("Compression failed for {}: {}, saving original", cleaned, done.error().message());
    Result<StoredFile> file = publishContent(part, saveDir, cleaned, false, options, Published::storedFile);
    if (!file) {
      return fileFailure(fmt::format("Failed to write fallback file {}", joinSavePath(saveDir, cleaned)), file.error());
    }
    return stored(*file, inputSize, false, 0,
                  fmt::format("File saved (compression failed, original): {} ({} bytes)", file->path, inputSize));
  }

  const auto newSize = static_cast<int64_t>(out->size());
  const bool useNew = done->formatChanged || newSize < inputSize;
  if (!useNew) {
    logf("Compression did not reduce size for {} ({} >= {}), keeping original", cleaned, newSize, inputSize);
    out->discard();
  }
  const NameParts parts = stemAndExtension(cleaned);
  if (settings.keepOriginal) {
    // The new file leaves the upload's own file free for the copy; when the
    // upload is kept, that file goes to the upload and the copy is written.
    const std::string copyName = std::string(parts.stem) + "_original" + std::string(parts.extension);
    Result<StoredFile> copy = publishContent(part, saveDir, copyName, !useNew, options, Published::copyBeside);
    if (!copy) {
      logf("Failed to save original copy {}: {}", joinSavePath(saveDir, copyName), copy.error().message());
    } else {
      logf("Original copy saved: {} ({} bytes)", copy->path, inputSize);
    }
  }

  if (!useNew) {
    Result<StoredFile> file = publishContent(part, saveDir, cleaned, false, options, Published::storedFile);
    if (!file) {
      return fileFailure(fmt::format("Failed to write compressed file {}", joinSavePath(saveDir, cleaned)),
                         file.error());
    }
    return stored(*file, inputSize, false, inputSize,
                  fmt::format("File saved (no size reduction): {} ({} bytes)", file->path, inputSize));
  }
  std::string storedName = cleaned;
  if (lowerExtension(cleaned) != done->extension) storedName = std::string(parts.stem) + done->extension;
  Result<StoredFile> file = publishUnique(*out, storedName, options.maxStampNumber, options.beforeNaming);
  if (!file) {
    return fileFailure(fmt::format("Failed to write compressed file {}", joinSavePath(saveDir, storedName)),
                       file.error());
  }
  return stored(*file, newSize, true, inputSize,
                fmt::format("File saved (compressed): {} ({} bytes → {} bytes)", file->path, inputSize, newSize));
}

}  // namespace

Status createSaveDir(const std::string& dir) {
  Status s = makeDirs(dir, 0755);
  if (s.ok()) removeStaleTempFilesOnce(dir);
  return s;
}

Result<StoredUpload> storeUpload(ReceivedFile& file, const std::string& saveDir, const CompressSettings& settings,
                                 const StoreOptions& options) {
  const std::string& received = file.name();
  const std::string cleaned = sanitizeFilename(received);
  if (!file.hasContent()) {
    return fileFailure(fmt::format("Failed to open uploaded file {}", received),
                       Error("the part's content is not here"));
  }
  if (recompresses(cleaned, FormatSwitches{settings.compressImages, settings.convertHeic})) {
    return storeRecompressed(file, saveDir, received, cleaned, settings, options);
  }
  return storePlain(file, saveDir, received, cleaned, options);
}

}  // namespace parlix
