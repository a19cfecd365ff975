/*
 * Creates a folder path one slash-separated prefix at a time, from the first name to the whole
 * path.
 */
#include "platform/fs.h"

#include <sys/stat.h>

#include <cerrno>

namespace parlix {

Status makeDirs(const std::string& dir, mode_t mode) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return Error::fromErrno(ENOTDIR, "mkdir " + dir);
  }
  // Starting the search at index 1 keeps a leading slash from giving an empty first prefix; e.g.
  // "/a/b" tries "/a", then "/a/b".
  for (size_t end = dir.find('/', 1);; end = dir.find('/', end + 1)) {
    const std::string prefix = dir.substr(0, end);
    // Prefixes ending in a slash, which come from doubled or trailing slashes, are skipped.
    if (!prefix.empty() && prefix.back() != '/' && ::mkdir(prefix.c_str(), mode) != 0) {
      const int err = errno;
      // An existing folder is fine, whatever mkdir said about it.
      if (::stat(prefix.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        return Error::fromErrno(err == EEXIST ? ENOTDIR : err, "mkdir " + prefix);
      }
    }
    if (end == std::string::npos) return {};
  }
}

}  // namespace parlix
