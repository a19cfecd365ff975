#include "core/app.h"

#include <fmt/format.h>

#include <map>
#include <string>

#include "core/device_label.h"
#include "platform/fs.h"
#include "platform/log.h"
#include "platform/temp_file.h"
#include "server/file_server.h"
#include "server/size_text.h"

namespace parlix {
App::App(Config config, AppServices services)
    : services_(std::move(services)),
      config_(std::move(config)),
      fileServer_(
          std::make_unique<FileServer>(ServerHooks{
                                           .settings = [this] { return serverSettings(); },
                                           .stored = [this](const UploadRecord& record) { addUploadRecord(record); },
                                           .failed = [this](const UploadFailure& f) { reportUploadFailure(f); },
                                           .progress = [this](const UploadProgress& p) { reportProgress(p); },
                                           .refused = [this](const UploadRefusal& r) { reportRefusal(r); },
                                       },
                                       services_.interfaces, services_.server)) {}

// The server goes first: its handlers use the history and the settings,
// which are destroyed after this body.
App::~App() { shutdown(); }

std::unique_ptr<App> App::load() { return std::make_unique<App>(loadConfigFile()); }

std::shared_ptr<ShellContext> App::context() const {
  std::lock_guard lock(ctxMu_);
  return ctx_;
}

ServerSettings App::serverSettings() const {
  ServerSettings s = config_.read([](const Config& c) {
    ServerSettings s{c.saveDir, c.lang,
                     CompressSettings{c.compressImages, c.imageQuality, c.keepOriginal, c.convertHeic}};
    s.address = c.networkInterface;
    const int64_t port = c.port != 0 ? c.port : c.lastPort;
    s.port = port > 0 && port <= 65535 ? static_cast<int>(port) : 0;
    if (c.requireKey) s.accessKey = "required";  // replaced by the key below
    return s;
  });
  if (!s.accessKey.empty()) {
    std::lock_guard lock(keyMu_);
    s.accessKey = accessKey_;
  }
  return s;
}

void App::reportUploadFailure(const UploadFailure& failure) {
  // The failure is already in the log; the window shows it until the next
  // stored file. Emitted under the history's lock, so that it keeps its
  // place among the "upload:completed" events.
  // A full disk says how much of it the unfinished uploads hold, which the
  // user may discard to make room.
  std::map<std::string, json::Value> event{
      {"error", json::Value(failure.error.message())},
      {"fileName", json::Value(failure.fileName)},
      {"reason", json::Value(reasonCode(failure.reason))},
  };
  if (failure.reason == UploadFailureReason::noSpace) {
    const uint64_t held = unfinishedBytes();
    event["unfinishedBytes"] = json::Value(static_cast<int64_t>(held));
    if (held > 0) {
      event["error"] = json::Value(failure.error.message() + unfinishedHoldText(held));
      logf("Not enough disk space to save {}{}", failure.fileName.empty() ? "the upload" : failure.fileName,
           unfinishedHoldText(held));
    }
  }
  std::lock_guard lock(historyMu);
  if (std::shared_ptr<ShellContext> ctx = context()) ctx->emit("upload:failed", event);
}

namespace {

// The notice of a finished batch, in the window's language: "Received 3
// files from iPhone · Safari (192.168.1.20)", with ", 1 not saved" when
// some failed.
std::string batchText(const BatchEnd& end, const std::string& lang) {
  const std::string from = end.device.empty() ? end.ip : end.device + " (" + end.ip + ")";
  if (lang == "en") {
    std::string text = fmt::format("Received {} {} from {}", end.stored, end.stored == 1 ? "file" : "files", from);
    if (end.failed > 0) text += fmt::format(", {} not saved", end.failed);
    return text;
  }
  std::string text = fmt::format("{} から {} 件のファイルを受信しました", from, end.stored);
  if (end.failed > 0) text += fmt::format("（{} 件は保存できませんでした）", end.failed);
  return text;
}

}  // namespace

void App::reportProgress(const UploadProgress& progress) {
  const IncomingUploads::Update update = incoming_.update(progress, IncomingUploads::Clock::now());
  std::shared_ptr<ShellContext> ctx = context();
  if (!ctx) return;
  if (!update.row.id.empty()) ctx->emit("upload:progress", toJson(update.row));
  if (update.batchEnd) {
    const std::string lang = config_.read([](const Config& c) { return c.lang; });
    ctx->emit("upload:batch", std::map<std::string, json::Value>{
                                  {"device", json::Value(update.batchEnd->device)},
                                  {"failed", json::Value(static_cast<int64_t>(update.batchEnd->failed))},
                                  {"files", json::Value(static_cast<int64_t>(update.batchEnd->stored))},
                                  {"ip", json::Value(update.batchEnd->ip)},
                                  {"text", json::Value(batchText(*update.batchEnd, lang))},
                              });
  }
}

void App::reportRefusal(const UploadRefusal& refusal) {
  if (!refusals_.shouldTell(refusal, RefusalNotices::Clock::now())) return;
  const std::string device = deviceLabel(refusal.userAgent);
  logLine(refusalText(refusal, device, "en"));
  std::shared_ptr<ShellContext> ctx = context();
  if (!ctx) return;
  const std::string lang = config_.read([](const Config& c) { return c.lang; });
  json::Array names;
  for (const std::string& name : refusal.fileNames) names.emplace_back(name);
  ctx->emit("upload:refused", std::map<std::string, json::Value>{
                                  {"device", json::Value(device)},
                                  {"fileNames", json::Value(std::move(names))},
                                  {"ip", json::Value(refusal.remoteIp)},
                                  {"kind", json::Value(std::string(refusalCode(refusal.kind)))},
                                  {"text", json::Value(refusalText(refusal, device, lang))},
                              });
}

void App::startup(std::shared_ptr<ShellContext> ctx) {
  {
    std::lock_guard lock(ctxMu_);
    ctx_ = std::move(ctx);
  }
  // The folder is created again by each upload; a failure here (no folder
  // set, a missing drive, no access) does not keep the server from
  // starting, but the host shows it as a problem at once.
  std::string saveDir = config_.read([](const Config& c) { return c.saveDir; });
  if (!saveDir.empty() && makeDirs(saveDir).ok()) removeStaleTempFilesOnce(saveDir);
  checkSaveDir(saveDir);
  if (config_.read([](const Config& c) { return c.requireKey; })) {
    Result<std::string> key = services_.newKey();
    if (!key) {
      // Serving without the key that the user asked for would let anyone
      // on the network send files.
      logf("Failed to start HTTP server: {}", key.error().wrap("failed to create access key").message());
      return;
    }
    std::lock_guard lock(keyMu_);
    accessKey_ = *key;
  }
  if (Status st = fileServer_->start(); !st.ok()) {
    logf("Failed to start HTTP server: {}", st.error().message());
    // Without an address the server starts as soon as the network offers
    // one; other failures (no port) stay as they are.
    waiting_ = fileServer_->lanIp().empty();
  } else {
    rememberPort();
  }
  watch_.start(services_.networkPoll, [this] { checkNetwork(); });
}

void App::checkSaveDir(const std::string& saveDir) {
  std::string problem;
  if (saveDir.empty()) {
    problem = "no save folder is set";
  } else if (Status made = makeDirs(saveDir); !made.ok()) {
    problem = made.error().wrap("cannot create the save folder " + saveDir).message();
  } else if (Result<TempFile> probe = TempFile::create(saveDir); !probe) {
    // Whatever the permission bits say, only a file made there tells.
    problem = probe.error().wrap("cannot write to the save folder " + saveDir).message();
  }
  if (!problem.empty()) logf("Files cannot be saved: {}", problem);
  std::lock_guard lock(saveDirMu_);
  saveDirProblem_ = std::move(problem);
}

void App::shutdown() {
  watch_.stop();
  waiting_ = false;
  if (fileServer_) (void)fileServer_->stop();
}

void App::checkNetwork() {
  if (!fileServer_->isRunning()) {
    if (!waiting_) return;
    if (!fileServer_->start().ok()) return;
    waiting_ = false;
    rememberPort();
    announceServer();
    return;
  }
  if (fileServer_->followNetwork()) announceServer();
}

void App::rememberPort() {
  const int port = fileServer_->port();
  const bool changed = config_.read([&](const Config& c) { return c.port == 0 && c.lastPort != port; });
  if (!changed) return;
  if (Status saved = config_.update([&](Config& c) { c.lastPort = port; }, services_.saveConfig); !saved.ok()) {
    logf("Failed to save config: {}", saved->message());
  }
}

void App::announceServer() {
  if (std::shared_ptr<ShellContext> ctx = context()) ctx->emit("server:changed", toJson(getServerInfo()));
}

}  // namespace parlix
