#pragma once
// An upload refused before it began, of a kind the computer's user should
// hear of: the phone's request lacked the access key or came from a page of
// another site. (A file too large is a failure of that file: UploadFailure.)

#include <string>
#include <string_view>
#include <vector>

namespace parlix {

struct UploadRefusal {
  enum class Kind { keyMissing, crossSite };
  Kind kind = Kind::keyMissing;
  std::string userAgent;
  std::string remoteIp;
  // The names the request was meant to carry (sent_names.h); may be empty.
  std::vector<std::string> fileNames;
};

// "key_missing", "cross_site".
inline std::string_view refusalCode(UploadRefusal::Kind kind) {
  return kind == UploadRefusal::Kind::crossSite ? "cross_site" : "key_missing";
}

}  // namespace parlix
