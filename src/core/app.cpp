#include "core/app.h"

#include "platform/fs.h"
#include "platform/log.h"
#include "server/file_server.h"

namespace parlix {
App::App(Config config, AppServices services)
    : services_(std::move(services)),
      config_(std::move(config)),
      fileServer_(
          std::make_unique<FileServer>(ServerHooks{
                                           .settings = [this] { return serverSettings(); },
                                           .stored = [this](const UploadRecord& record) { addUploadRecord(record); },
                                           // Each failure is already in the log; the window lists stored
                                           // files only.
                                           .failed = [](const UploadFailure&) {},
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

void App::startup(std::shared_ptr<ShellContext> ctx) {
  {
    std::lock_guard lock(ctxMu_);
    ctx_ = std::move(ctx);
  }
  // The folder is created again by each upload; a failure here (no folder
  // set, a missing drive, no access) does not keep the server from starting.
  std::string saveDir = config_.read([](const Config& c) { return c.saveDir; });
  if (!saveDir.empty()) (void)makeDirs(saveDir);
  if (Status st = fileServer_->start(); !st.ok()) logf("Failed to start HTTP server: {}", st.error().message());
}

void App::shutdown() {
  if (fileServer_) (void)fileServer_->stop();
}

}  // namespace parlix
