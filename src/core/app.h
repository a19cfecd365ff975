#pragma once
// The application object: the live settings, the upload server, the recent
// uploads, and the host's context. One per process.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/incoming.h"
#include "core/network_watch.h"
#include "core/refusal_notices.h"
#include "core/shell.h"
#include "lan/address.h"
#include "lan/net_interfaces.h"
#include "platform/error.h"
#include "platform/json.h"
#include "platform/random_key.h"
#include "server/file_server.h"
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
  // The interface holding lanIp.
  std::string interfaceName{};
  // No usable address: serving starts (or the address returns) as soon as
  // the network offers one.
  bool waiting = false;
  // Uploads need the key in the upload address.
  bool requireKey = false;
  // Every address the window may offer instead, best first (while running).
  std::vector<LanAddress> addresses{};
  // The port asked for, when another program held it (0 otherwise), and its
  // line ("Port … was taken; using … — update your firewall rule").
  int portTaken = 0;
  std::string portNotice{};
  // Why files cannot be saved in the save folder ("" when they can).
  std::string saveDirProblem{};
};
json::Value toJson(const ServerInfo& info);

// One entry of GetAddresses: ip, interface, wireless, virtual.
json::Value toJson(const LanAddress& address);

// What GetCompressSettings returns: the keys compressImages, imageQuality,
// keepOriginal, convertHeic in this order.
json::Value toJson(const CompressSettings& settings);

// One entry of GetUnfinishedUploads: busy, created (seconds since the
// epoch), fileName, id, length, received.
json::Value toJson(const TusUploads::Unfinished& upload);

// What the application uses of the world outside; tests replace them.
struct AppServices {
  // Writes the settings file; called after each change of the settings.
  std::function<Status(const Config&)> saveConfig = saveConfigFile;
  // Where the server finds the LAN address.
  std::shared_ptr<InterfaceSource> interfaces = systemInterfaceSource();
  // How often the network is looked at for an address that appeared, moved
  // or went away.
  std::chrono::milliseconds networkPoll{2000};
  // Makes the access key of a run.
  std::function<Result<std::string>()> newKey = randomKey128;
  // The server's limits (the product's by default).
  FileServerOptions server;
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
  // Every address a phone may reach this computer at, best first.
  std::vector<LanAddress> getAddresses();
  // Advertises the best address of the named interface ("" for the best of
  // all) from now on, and remembers the choice.
  Status setAddress(const std::string& interfaceName);
  // Turns the access key on (a fresh key for this run) or off.
  Status setRequireKey(bool on);
  // Open a received file (one of the history's) with its application, show
  // it in the file manager, or open the save folder.
  Status openFile(const std::string& savePath);
  Status showInFolder(const std::string& savePath);
  Status openSaveDir();
  // The resumable uploads of the save folder that have not arrived whole,
  // oldest first, and discarding one of them (its staged bytes go). Fails
  // while the upload's bytes are arriving.
  std::vector<TusUploads::Unfinished> getUnfinishedUploads();
  Status discardUpload(const std::string& id);
  // The bytes the unfinished uploads of the save folder hold.
  uint64_t unfinishedBytes();

  // Adds a stored file's record, newest first, ten kept, and announces it.
  void addUploadRecord(UploadRecord record);
  // Announces a file (or a whole upload) that was not saved to the window:
  // "upload:failed" with {"error", "fileName", "reason"}.
  void reportUploadFailure(const UploadFailure& failure);
  // Announces an upload's progress ("upload:progress", see IncomingRow) and,
  // when a phone has nothing in flight any more, the end of its batch
  // ("upload:batch" with {"device", "failed", "files" (stored), "ip",
  // "text"}).
  void reportProgress(const UploadProgress& progress);
  // Announces a refused upload ("upload:refused" with {"device", "fileNames",
  // "ip", "kind", "text"}) and logs it, at most once per kind and phone in
  // ten seconds.
  void reportRefusal(const UploadRefusal& refusal);

  // The live settings.
  SharedConfig& config() { return config_; }
  // The host's context, or nullptr before startup.
  std::shared_ptr<ShellContext> context() const;

 private:
  ServerSettings serverSettings() const;
  // One look at the network: starts a server that waits for an address, or
  // moves the advertised address, and tells the host when something changed.
  void checkNetwork();
  // Remembers the port of this run for the next one (port setting 0 only).
  void rememberPort();
  // Sends the host the server's state after a change ("server:changed").
  void announceServer();
  // Fails unless savePath is the stored path of a file in the history: the
  // page may open what it lists and nothing else.
  Status checkListed(const std::string& savePath);

  const AppServices services_;
  mutable std::mutex ctxMu_;
  std::shared_ptr<ShellContext> ctx_;
  SharedConfig config_;
  mutable std::mutex keyMu_;
  std::string accessKey_;  // the run's key; "" until first needed
  std::atomic<bool> waiting_{false};
  // Checks that the save folder takes files, and remembers why not.
  void checkSaveDir(const std::string& saveDir);
  mutable std::mutex saveDirMu_;
  std::string saveDirProblem_;
  std::unique_ptr<FileServer> fileServer_;
  NetworkWatch watch_;
  IncomingUploads incoming_;
  RefusalNotices refusals_;
  std::mutex historyMu;
  std::vector<UploadRecord> history;
};

}  // namespace parlix
