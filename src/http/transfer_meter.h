#pragma once
// Counts the bytes a connection moves (body read, answer written) over a
// sliding window, and whether it is blocked on its peer right now. Written
// by the connection's thread, read by the accept loop when it must choose a
// connection to close (eviction.h).

#include <array>
#include <chrono>
#include <cstdint>
#include <mutex>

#include "http/socket.h"

namespace parlix::http {

class TransferMeter {
 public:
  // window: the span recentBytes covers (in steps of window / kSteps).
  explicit TransferMeter(std::chrono::milliseconds window);

  void moved(uint64_t bytes, Clock::time_point now = Clock::now());
  // Bytes moved over the last window (at least the last window less one step).
  [[nodiscard]] uint64_t recentBytes(Clock::time_point now = Clock::now()) const;
  // Forgets what was moved: a new request starts from nothing.
  void reset();

  void setWaitingOnPeer(bool waiting);
  [[nodiscard]] bool waitingOnPeer() const;

  static constexpr size_t kSteps = 8;

 private:
  [[nodiscard]] int64_t stepOf(Clock::time_point t) const;

  const std::chrono::milliseconds step_;
  mutable std::mutex mu_;  // guards the fields below
  struct Bucket {
    int64_t step = -1;
    uint64_t bytes = 0;
  };
  std::array<Bucket, kSteps> buckets_{};
  bool waiting_ = false;
};

}  // namespace parlix::http
