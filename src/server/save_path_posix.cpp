// Joining the save folder and a file name by the POSIX path rules.

#include <string>
#include <string_view>
#include <vector>

#include "server/naming.h"

namespace parlix {

std::string joinSavePath(std::string_view saveDir, std::string_view name) {
  std::string joined;
  if (saveDir.empty()) {
    joined = name;
  } else if (name.empty()) {
    joined = saveDir;
  } else {
    joined = std::string(saveDir).append("/").append(name);
  }
  if (joined.empty()) return "";
  const bool rooted = joined.front() == '/';
  std::vector<std::string_view> parts;
  std::string_view rest = joined;
  while (!rest.empty()) {
    const size_t slash = rest.find('/');
    const std::string_view element = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
    if (element.empty() || element == ".") continue;
    if (element == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(element);  // a relative path may climb above its start
      }
      continue;
    }
    parts.push_back(element);
  }
  std::string out = rooted ? "/" : "";
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += '/';
    out.append(parts[i]);
  }
  if (out.empty()) out = ".";
  return out;
}

}  // namespace parlix
