#pragma once
// The upload server: picks the LAN address, listens on the port the settings
// ask for (any free port when it is taken or none is asked for),
// serves the upload page and the upload endpoint, and builds the upload
// address shown as a QR code. It reads the settings and reports stored files
// through the hooks it is built with.

#include <chrono>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "http/http.h"
#include "lan/net_interfaces.h"
#include "platform/error.h"
#include "server/server_hooks.h"
#include "server/tus_uploads.h"
#include "server/upload_json.h"

namespace parlix {

namespace http {
class HttpServer;
}

// The collection of resumable uploads; each upload lives at kTusPath + "/" + id.
inline constexpr std::string_view kTusPath = "/api/tus";

class FileServer {
 public:
  // A stopped server that finds the LAN address among the interfaces of
  // interfaces (the host's by default).
  explicit FileServer(ServerHooks hooks, std::shared_ptr<InterfaceSource> interfaces = systemInterfaceSource());
  // Stops the server if it runs.
  ~FileServer();
  FileServer(const FileServer&) = delete;
  FileServer& operator=(const FileServer&) = delete;

  Status start();
  // Stops the server (waiting at most five seconds for uploads in progress,
  // then breaking them off) and joins its threads: no handler runs once it
  // returns.
  Status stop();
  // Chooses the address again, as the network may have changed while
  // serving; the listener serves every interface, so only the advertised
  // address moves. True when it changed (it is empty while no address is
  // left). Does nothing while the server is stopped.
  bool followNetwork();
  // The upload address, or "" while stopped or without an address.
  std::string uploadUrl();
  int port();
  std::string lanIp();
  // The interface holding lanIp.
  std::string interfaceName();
  bool isRunning();

  // Route handlers.
  void handleFileUpload(const http::Request& req, http::BodyReader& body, http::ResponseWriter& w);
  void handleUploadPage(const http::Request& req, http::BodyReader& body, http::ResponseWriter& w);
  // kTusPath and everything below it (tus_endpoint.cpp).
  void handleTus(const http::Request& req, http::BodyReader& body, http::ResponseWriter& w);

  // Replaces the clock of resumable uploads' expiry (the system's by
  // default); tests move time on with it.
  void setClock(std::function<std::time_t()> clock);
  // Replaces how long a PATCH may receive nothing before a new one may take
  // its upload over (kTusTakeoverAfter).
  void setTusTakeoverAfter(std::chrono::milliseconds after);
  // Replaces how many resumable uploads are held at most (kTusMaxUploads).
  void setTusMaxUploads(size_t max);

 private:
  // Answers 403 and returns false when the settings hold an access key that
  // the request does not carry.
  bool uploadKeyAccepted(const http::Request& req, http::ResponseWriter& w);

  // The steps of a resumable upload (tus_endpoint.cpp).
  void createTusUpload(const http::Request& req, http::BodyReader& body, http::ResponseWriter& w);
  void headTusUpload(const std::string& id, http::ResponseWriter& w);
  void patchTusUpload(const http::Request& req, const std::string& id, http::BodyReader& body, http::ResponseWriter& w);
  void deleteTusUpload(const std::string& id, http::ResponseWriter& w);
  // Appends the body to the claimed upload at offset and answers: done (204
  // for a PATCH, 201 for a creating POST) while bytes are missing, or the
  // stored file's answer once it is whole.
  void receiveTusBytes(const TusUploadInfo& info, const TusUploads::Claim& claim, uint64_t offset,
                       http::BodyReader& body, http::Response done, http::ResponseWriter& w);
  // Stores the whole upload like a file of a form and answers.
  void finishTusUpload(const TusUploadInfo& info, const TusUploads::Claim& claim, const http::Response& done,
                       http::ResponseWriter& w);
  // Stores a whole upload being stored (beginStoring) like a file of a form,
  // removes its staging files and marks it finished or forgets it.
  UploadOutcome storeTusUpload(const TusUploadInfo& info, const TusUploads::Claim& claim);
  // Stores the uploads among ids (read back from dir at start) whose every
  // byte arrived before the last run stopped short of storing them.
  void storeWholeTusUploads(const std::vector<std::string>& ids, const std::string& dir);

  const ServerHooks hooks_;
  const std::shared_ptr<InterfaceSource> interfaces_;
  const std::unique_ptr<TusUploads> tus_;
  std::mutex mu_;  // guards the five fields below
  // Shared with the serving thread, which keeps it alive until serving ends.
  std::shared_ptr<http::HttpServer> server_;
  int port_ = 0;
  std::string lanIp_;
  std::string interfaceName_;
  bool running_ = false;
  std::thread serving_;  // runs the accept loop; joined by stop
};

}  // namespace parlix
