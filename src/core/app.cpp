#include "core/app.h"

#include <map>
#include <string>

#include "platform/fs.h"
#include "platform/log.h"
#include "platform/temp_file.h"
#include "server/file_server.h"

namespace parlix {
App::App(Config config, AppServices services)
    : services_(std::move(services)),
      config_(std::move(config)),
      fileServer_(
          std::make_unique<FileServer>(ServerHooks{
                                           .settings = [this] { return serverSettings(); },
                                           .stored = [this](const UploadRecord& record) { addUploadRecord(record); },
                                           .failed = [this](const UploadFailure& f) { reportUploadFailure(f); },
                                       },
                                       services_.interfaces)) {}

// The server goes first: its handlers use the history and the settings,
// which are destroyed after this body.
App::~App() { shutdown(); }

std::unique_ptr<App> App::load() { return std::make_unique<App>(loadConfigFile()); }

std::shared_ptr<ShellContext> App::context() const {
  std::lock_guard lock(ctxMu_);
  return ctx_;
}

ServerSettings App::serverSettings() const {
  return config_.read([](const Config& c) {
    return ServerSettings{c.saveDir, c.lang,
                          CompressSettings{c.compressImages, c.imageQuality, c.keepOriginal, c.convertHeic}};
  });
}

void App::reportUploadFailure(const UploadFailure& failure) {
  // The failure is already in the log; the window shows it until the next
  // stored file. Emitted under the history's lock, so that it keeps its
  // place among the "upload:completed" events.
  std::lock_guard lock(historyMu);
  if (std::shared_ptr<ShellContext> ctx = context()) {
    ctx->emit("upload:failed", std::map<std::string, json::Value>{
                                   {"fileName", json::Value(failure.fileName)},
                                   {"reason", json::Value(reasonCode(failure.reason))},
                               });
  }
}

void App::startup(std::shared_ptr<ShellContext> ctx) {
  {
    std::lock_guard lock(ctxMu_);
    ctx_ = std::move(ctx);
  }
  // The folder is created again by each upload; a failure here (no folder
  // set, a missing drive, no access) does not keep the server from starting.
  std::string saveDir = config_.read([](const Config& c) { return c.saveDir; });
  if (!saveDir.empty() && makeDirs(saveDir).ok()) removeStaleTempFilesOnce(saveDir);
  if (Status st = fileServer_->start(); !st.ok()) logf("Failed to start HTTP server: {}", st.error().message());
}

void App::shutdown() {
  if (fileServer_) (void)fileServer_->stop();
}

}  // namespace parlix
