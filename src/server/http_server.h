#pragma once
// The HTTP/1.1 server: accepts connections on a listening socket and serves
// each one on a thread of its own, so that a handler may block on a slow
// body, the disk or the CPU without holding up other connections or the
// accept loop. Requests of one connection follow each other (keep-alive).
// The server owns its connection threads: shutdown joins them all.
//
// Limits: each request header must arrive within headerTimeout of the moment
// the connection opened or, for later requests, of the request's first byte;
// a connection waiting for the next request is closed after
// limits.idleTimeout; a body of which nothing arrives for
// limits.bodyStallTimeout is broken off, however long it has been running
// (a slow body that keeps moving is never cut). The answer has no time
// limit. A header larger than maxHeaderBytes is answered with 431 and the
// connection closed. At most limits.maxConnections connections are served at
// once (see ServerLimits for the ones beyond).

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "platform/error.h"
#include "server/http.h"
#include "server/http_socket.h"

namespace parlix::http {

// What keeps the server serving when clients open many connections or hold
// them without sending anything.
//
// Connections beyond maxConnections are not accepted: they wait in the
// system's listen queue, and the next one there is accepted as soon as a
// served connection closes. When every slot is taken and a connection waits
// in the queue, the served connection that has waited longest for a request
// (one that is between requests or has not sent a whole header yet) is
// closed to make room; connections in the middle of a request are never
// closed for this. Answering 503 instead would cost an accepted descriptor,
// a write and a close per refused connection, would tell a phone to give up
// where a moment's wait would do, and would still let a client that holds
// every slot with silent connections lock out real uploads; a waiting
// connection costs the server nothing, and the silent ones are given up to
// it.
struct ServerLimits {
  size_t maxConnections = 256;
  // A kept-alive connection waiting this long for its next request is closed.
  std::chrono::milliseconds idleTimeout{std::chrono::seconds(60)};
  // A request body of which no byte arrives for this long fails (the
  // handler's read returns std::errc::timed_out) and the connection closes.
  std::chrono::milliseconds bodyStallTimeout{std::chrono::seconds(60)};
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

// A handler that dispatches on the exact request path (the query plays no
// part); every method reaches the path's handler. Any other path gets 404
// "404 page not found" in the plain-text error form.
Handler routeExact(std::map<std::string, Handler, std::less<>> routes);

// The text of the error that shutdown returns when its deadline passes.
inline constexpr std::string_view kDeadlineExceeded = "context deadline exceeded";

class HttpServer {
 public:
  HttpServer(Listener listener, Handler handler, ServerOptions options = {});
  // Shuts down with a deadline that has already passed: every connection
  // still open is shut down at once and every connection thread joined. A
  // serve running on another thread is ended first; serve must not be
  // entered once destruction has begun.
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Accepts connections until shutdown, on the calling thread. Returns
  // nothing when shutdown ended it, else the error that stopped accepting.
  Status serve();

  // Graceful stop: the listening socket closes at once and idle connections
  // are closed; shutdown waits for requests in progress until the deadline.
  // Returns nothing when every connection has ended in time, or the error
  // "context deadline exceeded" when the deadline passed first. Connections
  // still open at the deadline are then shut down in both directions, so
  // that a handler blocked reading the body or writing the answer fails at
  // once and returns. In every case shutdown returns only once every
  // connection thread has ended and been joined: a handler blocked on
  // something other than its socket (the disk, a recompression) is waited
  // for after its socket was shut down, however long it takes. Waits for
  // serve to return first. May be called more than once, from any thread
  // but a connection's own.
  Status shutdown(Clock::time_point deadline);

  [[nodiscard]] int port() const { return port_; }

  struct State;

 private:
  std::unique_ptr<State> state_;
  int port_;
};

}  // namespace parlix::http
