#include "server/file_server.h"

#include <chrono>
#include <system_error>
#include <thread>

#include "http/server.h"
#include "lan/address.h"
#include "platform/host_name.h"
#include "platform/log.h"
#include "server/route_table.h"
#include "server/upload_routes.h"

namespace parlix {
namespace {

constexpr auto kStopGrace = std::chrono::seconds(5);

// The port asked for when it is free, else any free port: a firewall rule or
// a bookmark made for the last run keeps working whenever it can. taken is
// set to the port asked for when it could not be had.
Result<http::Listener> listenOnSteadyPort(int wanted, int& taken) {
  taken = 0;
  if (wanted > 0 && wanted <= 65535) {
    auto listener = http::Listener::listenTcp("0.0.0.0", static_cast<uint16_t>(wanted));
    if (listener) return listener;
    logf("Port {} is not available: {}", wanted, listener.error().message());
    taken = wanted;
  }
  return http::Listener::listenTcp("0.0.0.0", 0);
}

std::string uploadAddress(const std::string& ip, int port, const ServerSettings& settings) {
  std::string url = fmt::format("http://{}:{}/upload?lang={}", ip, port, settings.lang);
  if (!settings.accessKey.empty()) url += "&k=" + settings.accessKey;
  return url;
}

}  // namespace

FileServer::FileServer(ServerHooks hooks, std::shared_ptr<InterfaceSource> interfaces, FileServerOptions options)
    : hooks_(std::move(hooks)),
      interfaces_(std::move(interfaces)),
      upload_(hooks_, options.store),
      tus_(hooks_, options.store, std::move(options.tus)),
      httpOptions_(options.http) {}

FileServer::~FileServer() { (void)stop(); }

Status FileServer::start() {
  std::lock_guard lock(mu_);
  if (running_) return Error("server is already running");

  const ServerSettings settings = hooks_.settings();
  auto picked = pickLanAddress(*interfaces_, settings.address);
  if (!picked) return picked.error().wrap("failed to get LAN IP");
  lanIp_ = picked->ip;
  interfaceName_ = picked->interfaceName;

  auto listener = listenOnSteadyPort(settings.port, takenPort_);
  if (!listener) return listener.error().wrap("failed to find available port");
  port_ = listener->port();
  if (takenPort_ != 0) logLine(portTakenText(takenPort_, port_));

  // Uploads that a previous run left unfinished in the save folder are
  // resumable again; the expired ones go.
  // Those that had arrived whole when the last run stopped are stored now,
  // before anybody can send to them.
  if (!settings.saveDir.empty()) tus_.resumeFolder(settings.saveDir);

  http::Handler routes = routeTable(uploadRoutes(page_, upload_, tus_),
                                    GuardContext{.interfaces = interfaces_,
                                                 .hostName = hostName(),
                                                 .port = port_,
                                                 .accessKey = [hooks = hooks_] { return hooks.settings().accessKey; },
                                                 .refused = hooks_.refused});
  auto server = std::make_shared<http::HttpServer>(std::move(*listener), std::move(routes), httpOptions_);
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

std::string FileServer::interfaceName() {
  std::lock_guard lock(mu_);
  return interfaceName_;
}

int FileServer::port() {
  std::lock_guard lock(mu_);
  return port_;
}

int FileServer::takenPort() {
  std::lock_guard lock(mu_);
  return takenPort_;
}

std::string portTakenText(int taken, int used) {
  return fmt::format("Port {} was taken; using {} — update your firewall rule", taken, used);
}

std::string FileServer::lanIp() {
  std::lock_guard lock(mu_);
  return lanIp_;
}

bool FileServer::isRunning() {
  std::lock_guard lock(mu_);
  return running_;
}

std::vector<TusUploads::Unfinished> FileServer::unfinishedUploads() { return tus_.unfinished(); }

Status FileServer::discardUpload(const std::string& id) { return tus_.discard(id); }

}  // namespace parlix
