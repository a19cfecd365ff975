// Joining the save folder and a file name by the Windows path rules.

#include "platform/winpath.h"
#include "server/naming.h"

namespace parlix {

std::string joinSavePath(std::string_view saveDir, std::string_view name) {
  if (saveDir.empty() && name.empty()) return "";
  return winpath::join({saveDir, name});
}

}  // namespace parlix
