#include "core/network_watch.h"

#include <exception>

#include "platform/log.h"

namespace parlix {

void NetworkWatch::start(std::chrono::milliseconds period, std::function<void()> tick) {
  std::lock_guard lock(mu_);
  if (thread_.joinable()) return;
  stopping_ = false;
  thread_ = std::thread([this, period, tick = std::move(tick)] {
    std::unique_lock lock(mu_);
    while (!wake_.wait_for(lock, period, [this] { return stopping_; })) {
      lock.unlock();
      try {
        tick();
      } catch (const std::exception& e) {
        logf("Network watch: {}", e.what());
      }
      lock.lock();
    }
  });
}

void NetworkWatch::stop() {
  std::thread thread;
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    thread = std::move(thread_);
  }
  wake_.notify_all();
  if (thread.joinable()) thread.join();
}

}  // namespace parlix
