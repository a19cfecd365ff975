#pragma once
// The names of the files a request was meant to carry, for a refusal that
// comes before any part of its body is read (a missing key, another site, a
// body declared too large): a resumable upload's creation names its file in
// its Upload-Metadata; the upload page adds the names of a form's files in
// the header Parlix-File-Names, each percent-encoded (as encodeURIComponent
// does) and separated by commas. The names come back cleaned as stored names
// are (naming.h), at most kMaxSentNames of them, read from at most
// kMaxSentNamesHeader bytes of the header.

#include <cstddef>
#include <string>
#include <vector>

#include "http/http.h"

namespace parlix {

inline constexpr const char* kSentNamesHeader = "Parlix-File-Names";
inline constexpr size_t kMaxSentNames = 100;
inline constexpr size_t kMaxSentNamesHeader = 8192;

std::vector<std::string> namesSentAlong(const http::Request& req);

}  // namespace parlix
