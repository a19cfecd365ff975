#pragma once
// The upload server: picks the LAN address, listens on the port the settings
// ask for (any free port when it is taken or none is asked for),
// serves the upload page and the upload endpoint, and builds the upload
// address shown as a QR code. It reads the settings and reports stored files
// through the hooks it is built with.

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "http/http.h"
#include "http/server_options.h"
#include "lan/net_interfaces.h"
#include "platform/error.h"
#include "server/page_endpoint.h"
#include "server/server_hooks.h"
#include "server/store_options.h"
#include "server/tus_endpoint.h"
#include "server/tus_uploads.h"
#include "server/upload_endpoint.h"

namespace parlix {

namespace http {
class HttpServer;
}

// How the server stores uploads and keeps resumable ones; the defaults are
// the product's.
struct FileServerOptions {
  StoreOptions store;
  TusOptions tus;
  http::ServerOptions http;
};

// "Port 52114 was taken; using 41817 — update your firewall rule": the line
// of the log, the window and the terminal.
std::string portTakenText(int taken, int used);

class FileServer {
 public:
  // A stopped server that finds the LAN address among the interfaces of
  // interfaces (the host's by default).
  explicit FileServer(ServerHooks hooks, std::shared_ptr<InterfaceSource> interfaces = systemInterfaceSource(),
                      FileServerOptions options = {});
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
  // The port the settings asked for when another program held it at the
  // last start (the server then took any free port); 0 otherwise.
  int takenPort();
  std::string lanIp();
  // The interface holding lanIp.
  std::string interfaceName();
  bool isRunning();
  // The unfinished resumable uploads of the save folder, and discarding one
  // (TusEndpoint::unfinished, TusEndpoint::discard); also while stopped.
  std::vector<TusUploads::Unfinished> unfinishedUploads();
  Status discardUpload(const std::string& id);

 private:
  const ServerHooks hooks_;
  const std::shared_ptr<InterfaceSource> interfaces_;
  UploadPageEndpoint page_;
  const UploadEndpoint upload_;
  TusEndpoint tus_;
  const http::ServerOptions httpOptions_;
  std::mutex mu_;  // guards the six fields below
  // Shared with the serving thread, which keeps it alive until serving ends.
  std::shared_ptr<http::HttpServer> server_;
  int port_ = 0;
  int takenPort_ = 0;
  std::string lanIp_;
  std::string interfaceName_;
  bool running_ = false;
  std::thread serving_;  // runs the accept loop; joined by stop
};

}  // namespace parlix
