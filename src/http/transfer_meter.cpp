/*
 * Counts bytes in a ring of kSteps buckets of window / kSteps each: moved adds to the bucket of
 * the current step, recentBytes sums those within the last kSteps steps, and one mutex guards the
 * buckets and the waiting flag.
 */
#include "http/transfer_meter.h"

#include <algorithm>

namespace parlix::http {

TransferMeter::TransferMeter(std::chrono::milliseconds window)
    : step_(std::max<std::chrono::milliseconds>(window / kSteps, std::chrono::milliseconds(1))) {}

int64_t TransferMeter::stepOf(Clock::time_point t) const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()) / step_;
}

void TransferMeter::moved(uint64_t bytes, Clock::time_point now) {
  const int64_t s = stepOf(now);
  std::lock_guard lock(mu_);
  Bucket& b = buckets_[static_cast<size_t>(s) % kSteps];
  // A slot left over from an older step is cleared before adding.
  if (b.step != s) b = Bucket{s, 0};
  b.bytes += bytes;
}

uint64_t TransferMeter::recentBytes(Clock::time_point now) const {
  const int64_t s = stepOf(now);
  std::lock_guard lock(mu_);
  uint64_t sum = 0;
  for (const Bucket& b : buckets_) {
    if (b.step > s - static_cast<int64_t>(kSteps) && b.step <= s) sum += b.bytes;
  }
  return sum;
}

void TransferMeter::reset() {
  std::lock_guard lock(mu_);
  buckets_.fill(Bucket{});
}

void TransferMeter::setWaitingOnPeer(bool waiting) {
  std::lock_guard lock(mu_);
  waiting_ = waiting;
}

bool TransferMeter::waitingOnPeer() const {
  std::lock_guard lock(mu_);
  return waiting_;
}

}  // namespace parlix::http
