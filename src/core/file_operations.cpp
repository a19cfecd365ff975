// The operations that open received files and the save folder from the
// window, through the host's desktop.
#include <algorithm>

#include "core/app.h"

namespace parlix {

// A path passes only if it is exactly equal to a non-empty savePath in the history. There is no
// normalization, so "a/./b" fails. Since the history holds ten records, older files are refused.
Status App::checkListed(const std::string& savePath) {
  std::lock_guard lock(historyMu);
  const bool listed = std::any_of(history.begin(), history.end(),
                                  [&](const UploadRecord& r) { return !r.savePath.empty() && r.savePath == savePath; });
  if (!listed) return Error("cannot open " + savePath + ": not a received file");
  return {};
}

Status App::openFile(const std::string& savePath) {
  if (Status listed = checkListed(savePath); !listed.ok()) return listed;
  // The shell context is taken after the check, once historyMu has been released. It is null until
  // the window is ready.
  const std::shared_ptr<ShellContext> ctx = context();
  if (!ctx) return Error("cannot open " + savePath + ": the window is not ready yet");
  return ctx->openPath(savePath);
}

Status App::showInFolder(const std::string& savePath) {
  if (Status listed = checkListed(savePath); !listed.ok()) return listed;
  const std::shared_ptr<ShellContext> ctx = context();
  if (!ctx) return Error("cannot show " + savePath + ": the window is not ready yet");
  return ctx->showInFolder(savePath);
}

// The save folder is opened without any history check.
Status App::openSaveDir() {
  const std::string dir = getSaveDir();
  const std::shared_ptr<ShellContext> ctx = context();
  if (!ctx) return Error("cannot open " + dir + ": the window is not ready yet");
  return ctx->openPath(dir);
}

}  // namespace parlix
