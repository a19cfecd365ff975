#pragma once
// Which served connection gives up its slot when every slot is taken and
// another connection waits to be accepted (see ServerLimits in
// server_options.h).

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>

#include "http/socket.h"

namespace parlix::http {

// Where a served connection stands, as the server sees it when it must make
// room.
struct ConnectionActivity {
  // Between a complete request header and the end of its answer.
  bool inRequest = false;
  // In a request and blocked on the peer right now: reading the body or
  // writing the answer. A request whose handler works (disk, recompression)
  // is not blocked on the peer.
  bool waitingOnPeer = false;
  // Outside a request: when the connection began to wait for one. In a
  // request: when the request's header was complete.
  Clock::time_point since{};
  // Bytes of body read and of answer written over the last slowWindow.
  uint64_t recentBytes = 0;
};

// The connection whose slot goes to a waiting one, or nothing when every
// connection is moving. First the one that has waited longest for a request;
// else, among the requests that are blocked on their peer, have run for at
// least slowWindow and moved fewer than minBytesPerSecond × slowWindow bytes
// over it, the one that moved fewest (the oldest on a tie). A request that
// moves faster, or whose handler is working, keeps its slot.
std::optional<size_t> chooseEviction(std::span<const ConnectionActivity> conns, Clock::time_point now,
                                     std::chrono::milliseconds slowWindow, uint64_t minBytesPerSecond);

// True when the activity is that of a request too slow to keep its slot.
bool isSlowRequest(const ConnectionActivity& a, Clock::time_point now, std::chrono::milliseconds slowWindow,
                   uint64_t minBytesPerSecond);

}  // namespace parlix::http
