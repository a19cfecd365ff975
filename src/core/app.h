#pragma once
// The application object: the live settings, the upload server, the recent
// uploads, and the host's context. One per process.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/shell.h"
#include "platform/error.h"
#include "platform/json.h"
#include "server/net_interfaces.h"
#include "server/server_hooks.h"
#include "server/upload_record.h"

namespace parlix {

class FileServer;

// What GetServerInfo returns; its JSON form has the keys in byte order.
struct ServerInfo {
  bool running = false;
  std::string url;
  int port = 0;
  std::string lanIp;
  std::string saveDir;
  std::string lang;
};
json::Value toJson(const ServerInfo& info);

// What GetCompressSettings returns: the keys compressImages, imageQuality,
// keepOriginal, convertHeic in this order.
json::Value toJson(const CompressSettings& settings);

// What the application uses of the world outside; tests replace them.
struct AppServices {
  // Writes the settings file; called after each change of the settings.
  std::function<Status(const Config&)> saveConfig = saveConfigFile;
  // Where the server finds the LAN address.
  std::shared_ptr<InterfaceSource> interfaces = systemInterfaceSource();
};

class App {
 public:
  // Loads the settings and builds the application with a stopped server and
  // an empty history. Never fails.
  static std::unique_ptr<App> load();
  // Builds the application around given settings (tests, other hosts).
  explicit App(Config config, AppServices services = {});
  // Stops the server if it still runs, so that no upload outlives the object.
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Start hook: stores the context, creates the save folder, starts the server.
  void startup(std::shared_ptr<ShellContext> ctx);
  // Stop hook: stops the server (uploads in progress get five seconds, then
  // are broken off; see FileServer::stop).
  void shutdown();

  // Operations the window may call.
  ServerInfo getServerInfo();
  std::string getSaveDir();
  std::string getLang();
  Status setLang(const std::string& lang);
  Result<std::string> selectSaveDir();
  CompressSettings getCompressSettings();
  Status setCompressSettings(bool compressImages, int64_t imageQuality, bool keepOriginal);
  // Whether HEIC/HEIF photos are converted to JPEG; a switch of its own in
  // the compression card.
  Status setConvertHeic(bool convertHeic);
  std::vector<UploadRecord> getUploadHistory();

  // Adds a stored file's record, newest first, ten kept, and announces it.
  void addUploadRecord(UploadRecord record);
  // Announces a file (or a whole upload) that was not saved to the window:
  // "upload:failed" with {"fileName", "reason"}.
  void reportUploadFailure(const UploadFailure& failure);

  // The live settings.
  SharedConfig& config() { return config_; }
  // The host's context, or nullptr before startup.
  std::shared_ptr<ShellContext> context() const;

 private:
  ServerSettings serverSettings() const;

  const AppServices services_;
  mutable std::mutex ctxMu_;
  std::shared_ptr<ShellContext> ctx_;
  SharedConfig config_;
  std::unique_ptr<FileServer> fileServer_;
  std::mutex historyMu;
  std::vector<UploadRecord> history;
};

}  // namespace parlix
