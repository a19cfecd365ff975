#pragma once
// Calls a function every so often on a thread of its own, until stopped.
// The application looks at the network with it: an address that appears,
// moves or goes away is noticed within one period.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace parlix {

class NetworkWatch {
 public:
  NetworkWatch() = default;
  ~NetworkWatch() { stop(); }
  NetworkWatch(const NetworkWatch&) = delete;
  NetworkWatch& operator=(const NetworkWatch&) = delete;

  // Starts calling tick every period (the first time one period from now).
  // Does nothing while already started.
  void start(std::chrono::milliseconds period, std::function<void()> tick);
  // Wakes the thread, waits for a tick in progress and joins it.
  void stop();

 private:
  std::mutex mu_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace parlix
