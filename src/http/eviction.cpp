/*
 * Picks the connection to evict: the one idle longest between requests wins over any request;
 * otherwise the request that is stalled on its peer and has moved least, the oldest among equals.
 */
#include "http/eviction.h"

#include <algorithm>

namespace parlix::http {

bool isSlowRequest(const ConnectionActivity& a, Clock::time_point now, std::chrono::milliseconds slowWindow,
                   uint64_t minBytesPerSecond) {
  if (!a.inRequest || !a.waitingOnPeer || now - a.since < slowWindow) return false;
  const auto windowMs = static_cast<uint64_t>(std::max<int64_t>(slowWindow.count(), 0));
  // minBytesPerSecond × window in bytes, without overflowing for any sane rate.
  const uint64_t floor = minBytesPerSecond * windowMs / 1000;
  // With a zero floor, only a request that moved nothing counts as slow.
  return a.recentBytes < floor || (floor == 0 && a.recentBytes == 0);
}

std::optional<size_t> chooseEviction(std::span<const ConnectionActivity> conns, Clock::time_point now,
                                     std::chrono::milliseconds slowWindow, uint64_t minBytesPerSecond) {
  std::optional<size_t> idle;
  std::optional<size_t> slow;
  for (size_t i = 0; i < conns.size(); ++i) {
    const ConnectionActivity& c = conns[i];
    if (!c.inRequest) {
      if (!idle || c.since < conns[*idle].since) idle = i;
      continue;
    }
    if (!isSlowRequest(c, now, slowWindow, minBytesPerSecond)) continue;
    if (!slow || c.recentBytes < conns[*slow].recentBytes ||
        (c.recentBytes == conns[*slow].recentBytes && c.since < conns[*slow].since)) {
      slow = i;
    }
  }
  return idle ? idle : slow;
}

}  // namespace parlix::http
