#pragma once
// The upload server: picks the LAN address, listens on a system-chosen port,
// serves the upload page and the upload endpoint, and builds the upload
// address shown as a QR code.

#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/error.h"
#include "server/http.h"

namespace parlix {

class App;
class InterfaceSource;
namespace http {
class HttpServer;
}

class FileServer {
 public:
  // A stopped server; app is not owned.
  explicit FileServer(App& app);
  // Stops the server if it runs.
  ~FileServer();
  FileServer(const FileServer&) = delete;
  FileServer& operator=(const FileServer&) = delete;

  Status Start();
  // Stops the server (waiting at most five seconds for uploads in progress,
  // then breaking them off) and joins its threads: no handler runs once it
  // returns.
  Status Stop();
  std::string GetUploadURL();
  int GetPort();
  std::string GetLANIP();
  bool IsRunning();

  // The address choice over the interfaces of the interface source: the
  // first private IPv4 address of the highest priority (192.168 before 10
  // before 172.16-31, each ahead by 10 on a wireless interface).
  Result<std::string> getLANIP();

  // Route handlers.
  void handleFileUpload(const http::Request& req, http::BodyReader& body, http::ResponseWriter& w);
  void handleUploadPage(const http::Request& req, http::BodyReader& body, http::ResponseWriter& w);

  // Where getLANIP finds the interfaces (the host's by default); tests feed
  // their own list.
  void setInterfaceSource(std::shared_ptr<InterfaceSource> source);

  App& app() { return app_; }

 private:
  App& app_;
  std::mutex mu_;  // guards the four fields below
  // Shared with the serving thread, which keeps it alive until serving ends.
  std::shared_ptr<http::HttpServer> server_;
  int port_ = 0;
  std::string lanIP_;
  bool running_ = false;
  std::thread serving_;  // runs the accept loop; joined by Stop

  std::mutex interfacesMu_;  // guards interfaces_
  std::shared_ptr<InterfaceSource> interfaces_;
};

}  // namespace parlix
