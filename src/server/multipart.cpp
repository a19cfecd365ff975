#include "server/multipart.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/fd_io.h"
#include "platform/find_bytes.h"
#include "platform/winpath.h"
#include "server/multipart_headers.h"

namespace parlix {
namespace {

// Temporary file writes: pieces are gathered until at least kWriteBuffer
// bytes are there, then written with one call that ends on a multiple of
// kWriteBuffer in the file, so that every write but the last covers whole,
// aligned blocks. On Linux 6.x with ext4, writes that are not aligned to
// their size cost the page cache about half as much again (large folios), and
// every extra call counts on a virtual machine.
constexpr size_t kWriteBuffer = size_t{128} * 1024;

// Writes a and then b at the file's offset, all of both.
Status writeBoth(int fd, std::string_view a, std::string_view b) {
  if (Status s = writeAll(fd, {a, b}); !s.ok()) return s.error().wrap("failed to write temporary file");
  return {};
}

// What follows "--" boundary.
enum class Decision { needMore, content, line, close };

Decision decide(const char* p, size_t n) {
  if (n == 0) return Decision::needMore;
  switch (p[0]) {
    case '-':
      if (n < 2) return Decision::needMore;
      return p[1] == '-' ? Decision::close : Decision::content;
    case ' ':
    case '\t':
    case '\r':
    case '\n':
      return Decision::line;
    default:
      return Decision::content;
  }
}

}  // namespace

struct MultipartParser::Impl {
  enum class State { preamble, lineEnd, lineFeed, headers, content, epilogue, failed, finished };

  MultipartOptions opt;
  std::string delim;  // CRLF "--" boundary
  State state = State::preamble;
  bool atStart = true;  // a delimiter may stand here without its CRLF
  std::string pending;  // unconsumed bytes of earlier chunks: a possible delimiter
  uint64_t fed = 0;
  size_t partCount = 0;
  std::string header;
  size_t lineStart = 0;  // start of the current line in header
  Status error;
  MultipartForm form;

  // The part being read.
  MultipartPart cur;
  bool keep = false;
  std::shared_ptr<MemoryContent> memory;
  std::optional<TempFile> temp;
  std::unique_ptr<char[]> writeBuf;
  size_t writeUsed = 0;
  uint64_t memoryUsed = 0;  // content of finished parts kept in memory
  size_t openParts = 0;     // finished parts whose temporary file stays open
  // Files whose content could not be written; the current one is among them
  // when curUnwritten is set.
  std::vector<UnwrittenFile> unwritten;
  bool curUnwritten = false;
  // The names of the kept file parts whose headers were read, in body
  // order; they outlive a failure, so that a refusal can name its files.
  std::vector<std::string> fileNames;

  void fail(Error e) {
    error = std::move(e);
    state = State::failed;
    temp.reset();
    memory.reset();
    cur = MultipartPart{};
    form = MultipartForm{};
    pending.clear();
    pending.shrink_to_fit();
    header.clear();
    header.shrink_to_fit();
    writeBuf.reset();
  }
  // The current part's content could not be written (the folder full,
  // read-only or gone): the part is dropped and named among the unwritten
  // files, and the parse goes on, so that the files before and after it can
  // still be stored and every file that was not is known.
  void failWrite(Error e) {
    unwritten.push_back(UnwrittenFile{cur.fileName_, std::move(e)});
    curUnwritten = true;
    temp.reset();
    memory.reset();
    keep = false;
    writeUsed = 0;
  }
  [[nodiscard]] bool failed() const { return state == State::failed; }

  Status feed(std::span<const char> chunk) {
    if (failed()) return error;
    if (state == State::finished) return Error("multipart: body fed after its end");
    const uint64_t room = opt.limits.maxBodyBytes - fed;
    const size_t take = chunk.size() <= room ? chunk.size() : static_cast<size_t>(room);
    fed += take;
    process(chunk.data(), take);
    if (!failed() && take < chunk.size()) fail(multipartError(MultipartErrc::bodyTooLarge));
    return failed() ? error : Status{};
  }

  Status finish() {
    if (failed()) return error;
    if (state == State::finished) return {};
    if (state == State::epilogue) {
      state = State::finished;
      pending.clear();
      return {};
    }
    fail(multipartError(state == State::preamble ? MultipartErrc::boundaryNotFound : MultipartErrc::truncated));
    return error;
  }

  // Feeds bytes through the state machine, carrying a possible delimiter
  // that the chunk cuts over to the next chunk. Only those few bytes are ever
  // copied: once the carried bytes are used up, the chunk is scanned in place.
  void process(const char* p, size_t n) {
    const size_t lookahead = delim.size() + 2;
    while (n > 0 && !failed()) {
      if (pending.empty()) {
        const size_t used = scan(p, n);
        if (!failed() && used < n) pending.assign(p + used, n - used);
        return;
      }
      const size_t add = std::min(n, lookahead);
      pending.append(p, add);
      p += add;
      n -= add;
      const size_t used = scan(pending.data(), pending.size());
      if (failed()) return;
      const size_t rest = pending.size() - used;
      if (rest <= add) {  // all carried bytes used: go on in the chunk itself
        p -= rest;
        n += rest;
        pending.clear();
      } else {
        pending.erase(0, used);
      }
    }
  }

  // Runs the state machine over p[0, n); returns how many bytes it used. It
  // stops short only at a possible delimiter that needs the following bytes,
  // which are fewer than delim.size() + 2.
  size_t scan(const char* p, size_t n) {
    size_t pos = 0;
    while (pos < n) {
      switch (state) {
        case State::preamble:
        case State::content: {
          const State before = state;
          pos += scanBody(p + pos, n - pos);
          if (state == before) return pos;
          break;
        }
        case State::lineEnd:
          while (pos < n && (p[pos] == ' ' || p[pos] == '\t')) ++pos;
          if (pos == n) return n;
          if (p[pos] != '\r') {
            fail(multipartError(MultipartErrc::malformedFraming));
            return pos;
          }
          ++pos;
          state = State::lineFeed;
          break;
        case State::lineFeed:
          if (p[pos] != '\n') {
            fail(multipartError(MultipartErrc::malformedFraming));
            return pos;
          }
          ++pos;
          startPart();
          break;
        case State::headers: {
          const auto* nl = static_cast<const char*>(std::memchr(p + pos, '\n', n - pos));
          const size_t len = nl != nullptr ? static_cast<size_t>(nl - (p + pos)) + 1 : n - pos;
          if (header.size() + len > opt.limits.maxHeaderBytes) {
            fail(multipartError(MultipartErrc::headerTooLarge));
            return pos;
          }
          header.append(p + pos, len);
          pos += len;
          if (nl != nullptr) {
            const size_t lineLen = header.size() - lineStart;
            if (lineLen == 1 || (lineLen == 2 && header[lineStart] == '\r')) {
              endHeaders();
            } else {
              lineStart = header.size();
            }
          }
          break;
        }
        case State::epilogue:
          return n;
        case State::failed:
        case State::finished:
          return pos;
      }
    }
    return pos;
  }

  // Preamble or content: passes on everything up to the next delimiter.
  size_t scanBody(const char* p, size_t n) {
    const size_t len = delim.size();
    if (atStart) {
      const std::string_view dash = std::string_view(delim).substr(2);
      if (std::memcmp(p, dash.data(), std::min(n, dash.size())) == 0) {
        if (n < dash.size()) return 0;
        const Decision d = decide(p + dash.size(), n - dash.size());
        if (d == Decision::needMore) return 0;
        if (d != Decision::content) {
          atStart = false;
          onDelimiter(d == Decision::close);
          return dash.size() + (d == Decision::close ? 2 : 0);
        }
      }
      atStart = false;
    }
    size_t from = 0;
    for (;;) {
      const char* hit = n - from >= len ? findBytes(p + from, n - from, delim) : nullptr;
      if (hit == nullptr) {
        const size_t keepFrom = partialDelimiter(p, n, std::max(from, n >= len ? n - len + 1 : 0));
        emit(p, keepFrom);
        return keepFrom;
      }
      const auto h = static_cast<size_t>(hit - p);
      const Decision d = decide(p + h + len, n - h - len);
      if (d == Decision::content) {
        from = h + 1;
        continue;
      }
      emit(p, h);
      if (d == Decision::needMore) return h;
      onDelimiter(d == Decision::close);
      return h + len + (d == Decision::close ? 2 : 0);
    }
  }

  // The start of the shortest tail of p[0, n) from `from` on that begins a
  // delimiter, or n when there is none. n - from is less than delim.size().
  size_t partialDelimiter(const char* p, size_t n, size_t from) const {
    while (from < n) {
      const auto* cr = static_cast<const char*>(std::memchr(p + from, '\r', n - from));
      if (cr == nullptr) return n;
      from = static_cast<size_t>(cr - p);
      if (std::memcmp(cr, delim.data(), n - from) == 0) return from;
      ++from;
    }
    return n;
  }

  void emit(const char* p, size_t n) {
    if (state == State::content && n > 0) deliver(p, n);
  }

  void onDelimiter(bool close) {
    if (state == State::content) endPart();
    if (failed()) return;
    state = close ? State::epilogue : State::lineEnd;
  }

  void startPart() {
    if (++partCount > opt.limits.maxParts) {
      fail(multipartError(MultipartErrc::tooManyParts));
      return;
    }
    state = State::headers;
    header.clear();
    lineStart = 0;
  }

  void endHeaders() {
    Result<multipart::PartHeaders> headers =
        multipart::parsePartHeaders(std::string_view(header).substr(0, lineStart), opt.limits.maxHeaderLines);
    if (!headers) {
      fail(headers.error());
      return;
    }
    cur = MultipartPart{};
    if (headers->disposition) {
      multipart::Disposition d = multipart::parseDisposition(*headers->disposition);
      if (d.formData) {
        cur.fieldName_ = std::move(d.name);
        if (d.fileName) cur.fileName_ = winpath::base(*d.fileName);
      }
    }
    if (headers->contentType) cur.contentType_ = std::move(*headers->contentType);
    keep = cur.isFile() && (!opt.keepField || *opt.keepField == cur.fieldName_);
    if (keep) {
      memory = std::make_shared<MemoryContent>();
      if (fileNames.size() < kFileNamesKept) fileNames.push_back(cur.fileName_);
    }
    header.clear();
    state = State::content;
    atStart = true;
  }

  void deliver(const char* p, size_t n) {
    cur.size_ += n;
    if (!keep) return;
    if (!temp) {
      if (memoryUsed + cur.size_ <= opt.limits.memoryBudget) {
        memory->append(p, n);
        return;
      }
      if (!spill()) return;
    }
    writeTemp(p, n);
  }

  // Moves the current part's content from memory into a new temporary file.
  bool spill() {
    Result<TempFile> file =
        TempFile::create(opt.tempDir, 0666, opt.unnamedTempFiles ? TempFile::Kind::Auto : TempFile::Kind::HiddenName);
    if (!file) {
      failWrite(file.error().wrap("multipart"));
      return false;
    }
    temp = std::move(*file);
    if (!writeBuf) writeBuf.reset(new char[kWriteBuffer]);
    writeUsed = 0;
    const std::shared_ptr<MemoryContent> held = std::move(memory);
    for (const MemoryContent::Block& b : held->blocks()) {
      if (!writeTemp(b.data.get(), b.used)) return false;
    }
    return true;
  }

  bool writeTemp(const char* p, size_t n) {
    if (writeUsed + n < kWriteBuffer) {
      std::memcpy(writeBuf.get() + writeUsed, p, n);
      writeUsed += n;
      return true;
    }
    const size_t total = writeUsed + n;
    const size_t fromChunk = total - total % kWriteBuffer - writeUsed;  // > 0, as total >= kWriteBuffer > writeUsed
    if (Status s = writeBoth(temp->fd(), {writeBuf.get(), writeUsed}, {p, fromChunk}); !s.ok()) {
      failWrite(s.error().wrap("multipart"));
      return false;
    }
    writeUsed = n - fromChunk;
    std::memcpy(writeBuf.get(), p + fromChunk, writeUsed);
    return true;
  }

  bool flush() {
    Status s = writeBoth(temp->fd(), {writeBuf.get(), writeUsed}, {});
    writeUsed = 0;
    if (!s.ok()) {
      failWrite(s->wrap("multipart"));
      return false;
    }
    return true;
  }

  void endPart() {
    if (temp) {
      if (!flush()) return;
      // Past the first few, a finished part holds no descriptor while the
      // rest of the body arrives: a form of many files would otherwise need
      // two per file. Where it cannot be parked it stays open.
      const bool parked = openParts >= opt.openPartsKept && temp->park().ok();
      if (!parked) ++openParts;
      cur.temp_ = std::move(temp);
      temp.reset();
    } else if (keep) {
      cur.memory_ = std::move(memory);
      memoryUsed += cur.size_;
    }
    memory.reset();
    keep = false;
    if (!curUnwritten) form.parts_.push_back(std::move(cur));
    curUnwritten = false;
    cur = MultipartPart{};
  }
};

Result<MultipartParser> MultipartParser::create(std::string_view contentType, MultipartOptions options) {
  Result<std::string> boundary = multipart::boundaryOf(contentType);
  if (!boundary) return boundary.error();
  auto impl = std::make_unique<Impl>();
  impl->opt = std::move(options);
  impl->delim = "\r\n--" + *boundary;
  return MultipartParser(std::move(impl));
}

MultipartParser::MultipartParser(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
MultipartParser::MultipartParser(MultipartParser&&) noexcept = default;
MultipartParser& MultipartParser::operator=(MultipartParser&&) noexcept = default;
MultipartParser::~MultipartParser() = default;

Status MultipartParser::feed(std::span<const char> chunk) { return impl_->feed(chunk); }

Status MultipartParser::finish() { return impl_->finish(); }

MultipartForm MultipartParser::takeForm() {
  if (impl_->state != Impl::State::finished) return MultipartForm{};
  return std::exchange(impl_->form, MultipartForm{});
}

const std::vector<UnwrittenFile>& MultipartParser::unwrittenFiles() const { return impl_->unwritten; }

uint64_t MultipartParser::bodyBytes() const { return impl_->fed; }

const std::vector<std::string>& MultipartParser::fileNames() const { return impl_->fileNames; }

}  // namespace parlix
