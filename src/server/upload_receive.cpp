/*
 * Streams a request body into a MultipartParser in kBodyChunk reads and fills a ReceivedUpload.
 * The read stops with error set on a bad content type, a declared length over the cap, a failed
 * read, a refused chunk or a failed finish. Once parsing has begun, it also keeps the file names
 * the parser saw.
 */
#include "server/upload_receive.h"

#include <memory>
#include <span>
#include <utility>

#include "server/multipart_error.h"

namespace parlix {

ReceivedUpload receiveUpload(const http::Request& req, http::BodyReader& body, const std::string& saveDir,
                             const StoreOptions& options, const MultipartLimits& limits,
                             const ReceiveProgress& onChunk) {
  ReceivedUpload out;
  MultipartOptions parse;
  parse.limits = limits;
  parse.tempDir = saveDir;
  parse.keepField = kUploadField;
  // The parser makes unnamed temporary files only when the store options ask for the Auto kind.
  parse.unnamedTempFiles = options.tempKind == TempFile::Kind::Auto;
  Result<MultipartParser> parser = MultipartParser::create(req.header("Content-Type").value_or(""), parse);
  if (!parser) {
    out.error = parser.error();
    return out;
  }
  // A body declared larger than the cap is refused before any of it is read.
  if (std::optional<uint64_t> length = body.contentLength(); length && *length > limits.maxBodyBytes) {
    out.error = multipartError(MultipartErrc::bodyTooLarge);
    return out;
  }

  const std::unique_ptr<char[]> buffer(new char[kBodyChunk]);
  uint64_t received = 0;
  for (;;) {
    Result<size_t> n = body.read(std::span<char>(buffer.get(), kBodyChunk));
    if (!n) {
      out.error = n.error().wrap("failed to read request body");
      out.fileNames = parser->fileNames();
      return out;
    }
    // A read of zero bytes is the end of the body.
    if (*n == 0) break;
    received += *n;
    if (Status s = parser->feed(std::span<const char>(buffer.get(), *n)); !s.ok()) {
      out.error = std::move(s);
      out.fileNames = parser->fileNames();
      // A refused body that has arrived whole leaves the connection usable.
      out.bodyEnded = body.contentLength() == received;
      return out;
    }
    // Called only after a chunk the parser accepted, with the running total of body bytes.
    if (onChunk) onChunk(received, *parser);
  }
  out.bodyEnded = true;
  if (Status s = parser->finish(); !s.ok()) {
    out.error = std::move(s);
    out.fileNames = parser->fileNames();
    return out;
  }
  out.form = parser->takeForm();
  out.unwrittenFiles = parser->unwrittenFiles();
  return out;
}

}  // namespace parlix
