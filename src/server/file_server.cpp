#include "server/file_server.h"

#include <chrono>
#include <system_error>
#include <thread>

#include "http/server.h"
#include "lan/address.h"
#include "platform/host_name.h"
#include "platform/log.h"
#include "server/access_key.h"
#include "server/request_origin.h"
#include "server/upload_failure.h"
#include "server/upload_json.h"

namespace parlix {
namespace {

constexpr auto kStopGrace = std::chrono::seconds(5);

// Lets through only requests sent to one of this machine's names (a page
// that made its own name resolve here gets nothing), and refuses uploads
// posted by pages of other sites. The names are read afresh for each
// request, so an address that came up since the start counts.
http::Handler guardOrigin(http::Handler routes, std::shared_ptr<InterfaceSource> interfaces, int port) {
  return [routes = std::move(routes), interfaces = std::move(interfaces), port, host = hostName()](
             const http::Request& req, http::BodyReader& body, http::ResponseWriter& w) {
    const LocalNames names = localNames(*interfaces, host);
    if (!hostAllowed(req, names)) {
      logf("Refused a request for another host: {}", req.header("Host").value_or(""));
      http::Response r = http::plainError(403, "Forbidden");
      r.close = true;
      w.send(std::move(r));
      return;
    }
    if (isUploadPath(req.path) && isCrossSite(req, names, port)) {
      logf("Refused a cross-site upload from {}", req.header("Origin").value_or(""));
      http::Response r =
          jsonResponse(403, failureAnswer(UploadFailureReason::crossSite, reasonText(UploadFailureReason::crossSite)));
      if (req.path.starts_with(kTusPath)) r.headers.emplace_back("Tus-Resumable", "1.0.0");
      r.close = true;  // the body was not read
      w.send(std::move(r));
      return;
    }
    routes(req, body, w);
  };
}

// The port asked for when it is free, else any free port: a firewall rule or
// a bookmark made for the last run keeps working whenever it can.
Result<http::Listener> listenOnSteadyPort(int wanted) {
  if (wanted > 0 && wanted <= 65535) {
    auto listener = http::Listener::listenTcp("0.0.0.0", static_cast<uint16_t>(wanted));
    if (listener) return listener;
    logf("Port {} is not available ({}), using any free port", wanted, listener.error().message());
  }
  return http::Listener::listenTcp("0.0.0.0", 0);
}

std::string uploadAddress(const std::string& ip, int port, const ServerSettings& settings) {
  std::string url = fmt::format("http://{}:{}/upload?lang={}", ip, port, settings.lang);
  if (!settings.accessKey.empty()) url += "&k=" + settings.accessKey;
  return url;
}

}  // namespace

FileServer::FileServer(ServerHooks hooks, std::shared_ptr<InterfaceSource> interfaces)
    : hooks_(std::move(hooks)), interfaces_(std::move(interfaces)), tus_(std::make_unique<TusUploads>()) {}

void FileServer::setClock(std::function<std::time_t()> clock) { tus_->setClock(std::move(clock)); }
void FileServer::setTusTakeoverAfter(std::chrono::milliseconds after) { tus_->setTakeoverAfter(after); }
void FileServer::setTusMaxUploads(size_t max) { tus_->setMaxUploads(max); }

FileServer::~FileServer() { (void)stop(); }

Status FileServer::start() {
  std::lock_guard lock(mu_);
  if (running_) return Error("server is already running");

  const ServerSettings settings = hooks_.settings();
  auto picked = pickLanAddress(*interfaces_, settings.address);
  if (!picked) return picked.error().wrap("failed to get LAN IP");
  lanIp_ = picked->ip;
  interfaceName_ = picked->interfaceName;

  auto listener = listenOnSteadyPort(settings.port);
  if (!listener) return listener.error().wrap("failed to find available port");
  port_ = listener->port();

  http::Handler routes = http::routeExact({
      {"/upload", [this](const http::Request& req, http::BodyReader& body,
                         http::ResponseWriter& w) { handleUploadPage(req, body, w); }},
      {"/api/upload", [this](const http::Request& req, http::BodyReader& body,
                             http::ResponseWriter& w) { handleFileUpload(req, body, w); }},
  });
  // Resumable uploads live below their collection's path.
  routes = [this, exact = std::move(routes)](const http::Request& req, http::BodyReader& body,
                                             http::ResponseWriter& w) {
    const std::string_view path = req.path;
    if (path == kTusPath || (path.starts_with(kTusPath) && path[kTusPath.size()] == '/')) {
      handleTus(req, body, w);
    } else {
      exact(req, body, w);
    }
  };
  // Uploads that a previous run left unfinished in the save folder are
  // resumable again; the expired ones go.
  // Those that had arrived whole when the last run stopped are stored now,
  // before anybody can send to them.
  if (!settings.saveDir.empty()) storeWholeTusUploads(tus_->sweepFolder(settings.saveDir), settings.saveDir);

  auto server =
      std::make_shared<http::HttpServer>(std::move(*listener), guardOrigin(std::move(routes), interfaces_, port_));
  int port = port_;
  try {
    serving_ = std::thread([server, port] {
      logf("HTTP server starting on 0.0.0.0:{}", port);
      if (Status st = server->serve(); !st.ok()) logf("HTTP server error: {}", st.error().message());
    });
  } catch (const std::system_error& e) {
    return Error(e.what()).wrap("failed to start serving");
  }
  server_ = std::move(server);
  running_ = true;
  logf("Upload URL: http://{}:{}/upload", lanIp_, port_);
  return {};
}

Status FileServer::stop() {
  std::shared_ptr<http::HttpServer> server;
  std::thread serving;
  {
    std::lock_guard lock(mu_);
    if (!running_ || !server_) return {};
    server = server_;
    serving = std::move(serving_);
  }
  // The wait happens outside the lock, so that the accessors answer at once
  // meanwhile.
  Status result = server->shutdown(http::Clock::now() + kStopGrace);
  if (serving.joinable()) serving.join();
  {
    std::lock_guard lock(mu_);
    running_ = false;
  }
  logLine("HTTP server stopped");
  return result;
}

bool FileServer::followNetwork() {
  const ServerSettings settings = hooks_.settings();
  // Listed before taking the lock: the accessors answer meanwhile.
  auto picked = pickLanAddress(*interfaces_, settings.address);
  std::lock_guard lock(mu_);
  if (!running_) return false;
  const std::string ip = picked ? picked->ip : "";
  if (ip == lanIp_) return false;
  lanIp_ = ip;
  interfaceName_ = picked ? picked->interfaceName : "";
  if (ip.empty()) {
    logf("No LAN address left ({}), waiting for a network", picked.error().message());
  } else {
    logf("Upload URL: http://{}:{}/upload", lanIp_, port_);
  }
  return true;
}

std::string FileServer::uploadUrl() {
  std::string ip;
  int port = 0;
  {
    std::lock_guard lock(mu_);
    if (!running_ || lanIp_.empty()) return "";
    ip = lanIp_;
    port = port_;
  }
  return uploadAddress(ip, port, hooks_.settings());
}

bool FileServer::uploadKeyAccepted(const http::Request& req, http::ResponseWriter& w) {
  if (requestHasKey(req, hooks_.settings().accessKey)) return true;
  w.send(keyRequiredAnswer());
  return false;
}

std::string FileServer::interfaceName() {
  std::lock_guard lock(mu_);
  return interfaceName_;
}

int FileServer::port() {
  std::lock_guard lock(mu_);
  return port_;
}

std::string FileServer::lanIp() {
  std::lock_guard lock(mu_);
  return lanIp_;
}

bool FileServer::isRunning() {
  std::lock_guard lock(mu_);
  return running_;
}

}  // namespace parlix
