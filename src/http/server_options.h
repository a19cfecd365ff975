#pragma once
// The limits and deadlines an HTTP server and each of its connections work
// under (see server.h for how the server applies them).

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace parlix::http {

// What keeps the server serving when clients open many connections or hold
// them without sending anything.
//
// Connections beyond maxConnections are not accepted: they wait in the
// system's listen queue, and the next one there is accepted as soon as a
// served connection closes. When every slot is taken and a connection waits
// in the queue, one served connection is closed to make room (eviction.h):
// the one that has waited longest for a request (between requests, or
// without a whole header yet); else a request that has been blocked on its
// client for at least slowWindow and moved fewer than minTransferRate bytes
// a second over it (a client that does not read its answer, or trickles its
// body), the slowest first. A request that moves faster, or whose handler
// is busy with the disk or the CPU, keeps its slot. Answering 503 instead
// would cost an accepted descriptor, a write and a close per refused
// connection, would tell a phone to give up where a moment's wait would do,
// and would still let a client that holds every slot lock out real uploads;
// a waiting connection costs the server nothing, and the silent or
// crawling ones are given up to it.
struct ServerLimits {
  size_t maxConnections = 256;
  // A kept-alive connection waiting this long for its next request is closed.
  std::chrono::milliseconds idleTimeout{std::chrono::seconds(60)};
  // A request body of which no byte arrives for this long fails (the
  // handler's read returns std::errc::timed_out) and the connection closes.
  std::chrono::milliseconds bodyStallTimeout{std::chrono::seconds(60)};
  // An answer of which the client takes no byte for this long is given up
  // and the connection closed.
  std::chrono::milliseconds sendStallTimeout{std::chrono::seconds(60)};
  // Over how long a request's pace is measured for eviction, and the pace
  // (body bytes read plus answer bytes written, per second) below which it
  // may be closed to make room.
  std::chrono::milliseconds slowWindow{std::chrono::seconds(20)};
  uint64_t minTransferRate = 1024;
};

struct ServerOptions {
  ServerLimits limits;
  std::chrono::milliseconds headerTimeout{std::chrono::seconds(10)};
  size_t maxHeaderBytes = 1 << 20;
  // A body that the handler left unread is read and dropped up to this many
  // bytes so that the connection can carry the next request; beyond that
  // the connection is closed after the answer.
  uint64_t maxDrainBytes = 256 << 10;
};

}  // namespace parlix::http
