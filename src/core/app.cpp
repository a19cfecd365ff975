#include "core/app.h"

#include "server/file_server.h"

namespace parlix {

App::App(Config config) : config_(std::move(config)), fileServer_(std::make_unique<FileServer>(*this)) {}

App::~App() = default;

std::unique_ptr<App> App::NewApp() { return std::make_unique<App>(LoadConfig()); }

std::shared_ptr<ShellContext> App::context() const {
  std::lock_guard lock(ctxMu_);
  return ctx_;
}

}  // namespace parlix
