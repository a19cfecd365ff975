#include "server/file_server.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <optional>
#include <system_error>
#include <thread>

#include "core/app.h"
#include "platform/log.h"
#include "server/http_server.h"
#include "server/net_interfaces.h"

namespace parlix {
namespace {

constexpr auto kStopGrace = std::chrono::seconds(5);

// The IPv4 form of an address in dotted decimal, for a 4-byte address or an
// IPv4-mapped IPv6 address (::ffff:a.b.c.d); nullopt for any other.
std::optional<std::string> ipv4Text(const IPBytes& ip) {
  const uint8_t* v4 = nullptr;
  if (ip.size() == 4) {
    v4 = ip.data();
  } else if (ip.size() == 16 && std::all_of(ip.begin(), ip.begin() + 10, [](uint8_t b) { return b == 0; }) &&
             ip[10] == 0xff && ip[11] == 0xff) {
    v4 = ip.data() + 12;
  } else {
    return std::nullopt;
  }
  return std::to_string(v4[0]) + "." + std::to_string(v4[1]) + "." + std::to_string(v4[2]) + "." +
         std::to_string(v4[3]);
}

// 3 for 192.168/16, 2 for 10/8, 1 for 172.16/12, 0 (no candidate) otherwise.
int privatePriority(const std::string& ip) {
  if (ip.starts_with("192.168.")) return 3;
  if (ip.starts_with("10.")) return 2;
  if (ip.starts_with("172.")) {
    size_t end = ip.find('.', 4);
    std::string second = ip.substr(4, end == std::string::npos ? std::string::npos : end - 4);
    if (!second.empty() && second.size() <= 3 && std::all_of(second.begin(), second.end(), ::isdigit)) {
      int n = std::stoi(second);
      if (n >= 16 && n <= 31) return 1;
    }
  }
  return 0;
}

bool nameSaysWireless(std::string name) {
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
  for (const char* word : {"wi-fi", "wifi", "wlan", "wireless"}) {
    if (name.find(word) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

FileServer::FileServer(App& app) : app_(app), interfaces_(systemInterfaceSource()) {}

FileServer::~FileServer() { (void)Stop(); }

void FileServer::setInterfaceSource(std::shared_ptr<InterfaceSource> source) {
  std::lock_guard lock(interfacesMu_);
  interfaces_ = std::move(source);
}

Result<std::string> FileServer::getLANIP() {
  std::shared_ptr<InterfaceSource> source;
  {
    std::lock_guard lock(interfacesMu_);
    source = interfaces_;
  }
  auto interfaces = source->list();
  if (!interfaces) return interfaces.error();

  std::optional<std::string> best;
  int bestPriority = 0;
  for (const NetInterface& iface : *interfaces) {
    if (!iface.up || iface.loopback || iface.addressError) continue;
    bool wireless = iface.wireless || nameSaysWireless(iface.name);
    for (const IPBytes& ip : iface.addresses) {
      auto text = ipv4Text(ip);
      if (!text) continue;
      int priority = privatePriority(*text);
      if (priority == 0) continue;
      if (wireless) priority += 10;
      if (priority > bestPriority) {
        best = std::move(*text);
        bestPriority = priority;
      }
    }
  }
  if (!best) return Error("no LAN IP address found");
  return *best;
}

Status FileServer::Start() {
  std::lock_guard lock(mu_);
  if (running_) return Error("server is already running");

  auto ip = getLANIP();
  if (!ip) return ip.error().wrap("failed to get LAN IP");
  lanIP_ = *ip;

  auto listener = http::Listener::listenTcp("0.0.0.0", 0);
  if (!listener) return listener.error().wrap("failed to find available port");
  port_ = listener->port();

  http::Handler routes = http::routeExact({
      {"/upload", [this](const http::Request& req, http::BodyReader& body,
                         http::ResponseWriter& w) { handleUploadPage(req, body, w); }},
      {"/api/upload", [this](const http::Request& req, http::BodyReader& body,
                             http::ResponseWriter& w) { handleFileUpload(req, body, w); }},
  });
  auto server = std::make_shared<http::HttpServer>(std::move(*listener), std::move(routes));
  int port = port_;
  try {
    serving_ = std::thread([server, port] {
      logf("HTTP server starting on 0.0.0.0:{}", port);
      if (Status st = server->serve()) logf("HTTP server error: {}", st->message());
    });
  } catch (const std::system_error& e) {
    return Error(e.what()).wrap("failed to start serving");
  }
  server_ = std::move(server);
  running_ = true;
  logf("Upload URL: http://{}:{}/upload", lanIP_, port_);
  return {};
}

Status FileServer::Stop() {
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

std::string FileServer::GetUploadURL() {
  std::string ip;
  int port = 0;
  {
    std::lock_guard lock(mu_);
    if (!running_) return "";
    ip = lanIP_;
    port = port_;
  }
  std::string lang = app_.config().read([](const Config& c) { return c.Lang; });
  return fmt::format("http://{}:{}/upload?lang={}", ip, port, lang);
}

int FileServer::GetPort() {
  std::lock_guard lock(mu_);
  return port_;
}

std::string FileServer::GetLANIP() {
  std::lock_guard lock(mu_);
  return lanIP_;
}

bool FileServer::IsRunning() {
  std::lock_guard lock(mu_);
  return running_;
}

}  // namespace parlix
