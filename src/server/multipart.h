#pragma once
// A streaming multipart/form-data parser. The body is fed in chunks as it
// arrives and never held whole: file content goes into a temporary file in a
// given folder (the save folder, so that storing it later is a link, not a
// copy) as it arrives. A caller may let content stay in memory up to a budget
// per body; a file part that does not fit what is left of it then goes whole
// into a temporary file. The outcome does not depend on how the body is cut
// into chunks.
//
//   auto parser = MultipartParser::create(contentType, {.tempDir = saveDir});
//   while (more body) if (Status s = parser->feed(chunk); !s.ok()) { fail with s.error() }
//   if (Status s = parser->finish(); !s.ok()) { fail with s.error() }
//   MultipartForm form = parser->takeForm();
//
// Framing: the delimiter is CRLF "--" boundary; the first one may also stand
// at the very start of the body. Bytes before the first delimiter (preamble)
// and after the closing one (epilogue) are ignored. A delimiter line may end
// in blanks and tabs before its CRLF. "CRLF--boundary" followed by anything
// but a blank, a tab, CR, LF or "--" is content, not a delimiter; followed by
// one of those it must be a proper delimiter line, or the parse fails.
//
// Parts: the header block ends at the first empty line; header lines may end
// in LF or CRLF. A part is a file when its form-data disposition carries a
// non-empty file name (filename* preferred); the name is reduced to its last
// element by the Windows rules, so it is never empty but can be "." or "\"
// (a name made only of separators, a drive, ...): such a part is still a file,
// and the caller's name cleaning turns those into usable names. Parts without
// a form-data disposition are counted and otherwise ignored.
//
// A file part whose content cannot be written to its temporary file (the
// folder full, read-only or gone) does not fail the parse: it is left out of
// the form and listed by unwrittenFiles() with its error, and the parse goes
// on, so that the files that could be written are kept and every one that
// could not is known.
//
// Every temporary file belongs to the parser until the form is taken, then to
// the form (or to whoever takes it from a part); each is removed when its
// owner goes away, and at once when the parse fails.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "server/multipart_error.h"
#include "server/multipart_form.h"

namespace parlix {

struct MultipartLimits {
  // The whole body; past it the parse fails with MultipartErrc::bodyTooLarge.
  uint64_t maxBodyBytes = 2147483648ULL;
  // Parts of every kind together; one more fails with tooManyParts.
  size_t maxParts = 1000;
  // One part's header block, its lines' endings and the empty line included,
  // and its number of lines; past either the parse fails with headerTooLarge.
  // 80 KiB leaves room for a file name of tens of kilobytes, as common
  // multipart parsers do.
  size_t maxHeaderBytes = size_t{80} * 1024;
  size_t maxHeaderLines = 64;
  // File content kept in memory per body; the rest goes to temporary files.
  // None by default: on a virtual machine every fresh page of memory costs a
  // fault in the host, so content held in memory and written out afterwards
  // is slower than content written to its file as it arrives, and a budget
  // per request adds up over concurrent requests.
  uint64_t memoryBudget = 0;
};

struct MultipartOptions {
  MultipartLimits limits;
  // The folder in which temporary files are created.
  std::string tempDir;
  // When set, only file parts of this field keep their content; other file
  // parts are listed with their names and sizes like the other fields.
  std::optional<std::string> keepField;
  // Prefer unnamed temporary files (O_TMPFILE) where the file system has them.
  bool unnamedTempFiles = true;
  // How many finished parts keep their temporary file open (two descriptors
  // each, and an unnamed file stays unnamed); the parts after them are
  // parked (TempFile::park), so that a form of a thousand files does not
  // need two thousand descriptors while it arrives.
  size_t openPartsKept = 8;
};

// A file of the body whose content could not be written.
struct UnwrittenFile {
  std::string fileName;  // as in MultipartPart::fileName
  Error error;
};

class MultipartParser {
 public:
  // Fails with MultipartErrc::notMultipart or badBoundary when contentType
  // is not "multipart/form-data" with a valid boundary.
  static Result<MultipartParser> create(std::string_view contentType, MultipartOptions options);

  MultipartParser(MultipartParser&&) noexcept;
  MultipartParser& operator=(MultipartParser&&) noexcept;
  ~MultipartParser();

  // Parses the next bytes of the body. After a failure every call returns
  // the same error and nothing of the body is kept.
  Status feed(std::span<const char> chunk);
  // Ends the body: fails unless the closing delimiter has been seen.
  Status finish();
  // The form, once finish() succeeded (an empty form otherwise). Moves it
  // out; call once.
  MultipartForm takeForm();

  // The file parts whose content could not be written, in body order; none
  // of them is in the form.
  [[nodiscard]] const std::vector<UnwrittenFile>& unwrittenFiles() const;

  // Body bytes accepted so far.
  [[nodiscard]] uint64_t bodyBytes() const;

  // The names of the kept file parts begun so far (the first
  // kFileNamesKept), in body order, whether or not their content arrived
  // whole; kept after a failure.
  [[nodiscard]] const std::vector<std::string>& fileNames() const;
  static constexpr size_t kFileNamesKept = 100;

 private:
  struct Impl;
  explicit MultipartParser(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace parlix
