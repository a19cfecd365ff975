#pragma once
// An interface list fed by the test instead of read from the host, so that
// the LAN address choice and the server's start see exactly what a test
// describes. The list may be changed while the source is in use.
//
//   auto lan = std::make_shared<FedInterfaces>(std::vector{upInterface("wlan0", {{192, 168, 77, 1}})});
//   App app(config, AppServices{.interfaces = lan});

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "lan/net_interfaces.h"

namespace parlix::test {

class FedInterfaces final : public InterfaceSource {
 public:
  explicit FedInterfaces(Result<std::vector<NetInterface>> list = std::vector<NetInterface>{})
      : list_(std::move(list)) {}

  Result<std::vector<NetInterface>> list() override {
    std::lock_guard lock(mu_);
    return list_;
  }
  void set(Result<std::vector<NetInterface>> list) {
    std::lock_guard lock(mu_);
    list_ = std::move(list);
  }

 private:
  std::mutex mu_;
  Result<std::vector<NetInterface>> list_;
};

// An interface that is up, with the given addresses (4 or 16 bytes each).
inline NetInterface upInterface(std::string name, std::vector<IpBytes> addresses) {
  NetInterface i;
  i.name = std::move(name);
  i.up = true;
  i.addresses = std::move(addresses);
  return i;
}

// One interface holding one address.
inline std::shared_ptr<FedInterfaces> lanOn(std::string name, IpBytes ip) {
  return std::make_shared<FedInterfaces>(std::vector<NetInterface>{upInterface(std::move(name), {std::move(ip)})});
}
// The address the end-to-end tests give the phone: wlan0 with 192.168.77.1.
inline std::shared_ptr<FedInterfaces> wlan() { return lanOn("wlan0", {192, 168, 77, 1}); }
// Only loopback: no LAN address, so a server cannot start.
inline std::shared_ptr<FedInterfaces> noLan() { return lanOn("lo", {127, 0, 0, 1}); }

}  // namespace parlix::test
