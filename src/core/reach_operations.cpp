// The operations that decide how a phone reaches this computer: which of its
// addresses the QR code shows, and whether uploads need the run's key.
#include "core/app.h"
#include "platform/log.h"
#include "server/file_server.h"

namespace parlix {

json::Value toJson(const LanAddress& address) {
  return json::Members{
      {"interface", address.interfaceName},
      {"ip", address.ip},
      {"virtual", address.virtualAdapter},
      {"wireless", address.wireless},
  };
}

std::vector<LanAddress> App::getAddresses() {
  auto all = lanAddresses(*services_.interfaces);
  if (!all) {
    logf("Failed to list network addresses: {}", all.error().message());
    return {};
  }
  return std::move(all).value();
}

Status App::setAddress(const std::string& interfaceName) {
  Status saved = config_.update([&](Config& c) { c.networkInterface = interfaceName; }, services_.saveConfig);
  // The choice is in force whether or not it reached the file.
  if (fileServer_->followNetwork()) announceServer();
  return saved;
}

Status App::setRequireKey(bool on) {
  if (on) {
    std::lock_guard lock(keyMu_);
    if (accessKey_.empty()) {
      Result<std::string> key = services_.newKey();
      if (!key) return key.error().wrap("failed to create access key");
      accessKey_ = *key;
    }
  }
  Status saved = config_.update([&](Config& c) { c.requireKey = on; }, services_.saveConfig);
  announceServer();
  return saved;
}

}  // namespace parlix
