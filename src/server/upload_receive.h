#pragma once
// Receiving an upload's body: the body is pulled in large chunks straight
// into the streaming multipart parser, so it is never held whole. File
// content of the form field "files" goes into temporary files inside the
// save folder as it arrives; everything else is counted and dropped.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "http/http.h"
#include "platform/error.h"
#include "server/multipart.h"
#include "server/store_options.h"

namespace parlix {

// The form field whose files are stored.
inline constexpr const char* kUploadField = "files";
// Bytes asked of the body per read.
inline constexpr size_t kBodyChunk = size_t{1024} * 1024;

struct ReceivedUpload {
  // The parsed form; set exactly when error is empty.
  std::optional<MultipartForm> form;
  Status error;
  // The files whose content could not be written into the save folder (full,
  // read-only, gone), in body order; none of them is in the form.
  std::vector<UnwrittenFile> unwrittenFiles;
  // The names of the file parts begun before a failure (as the phone sent
  // them); set when error is.
  std::vector<std::string> fileNames;
  // True when the body was read to its end. When false after a failure, the
  // connection has to be closed after the answer.
  bool bodyEnded = false;
};

// Parses the whole body of req. Fails when the content type is not
// multipart/form-data, when the body is malformed, cut short or unreadable
// (client gone), when it declares or runs past limits.maxBodyBytes, or when
// it holds more than limits.maxParts parts. A failure leaves no temporary
// file behind. Temporary files are made as options say.
// onChunk, when set, is called after each chunk the parser took, with the
// body bytes read so far.
using ReceiveProgress = std::function<void(uint64_t received, const MultipartParser& parser)>;
ReceivedUpload receiveUpload(const http::Request& req, http::BodyReader& body, const std::string& saveDir,
                             const StoreOptions& options = {}, const MultipartLimits& limits = {},
                             const ReceiveProgress& onChunk = {});

}  // namespace parlix
