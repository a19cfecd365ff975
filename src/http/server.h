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
// (a slow body that keeps moving is not cut for its slowness alone); an
// answer of which the client takes nothing for limits.sendStallTimeout is
// given up and the connection closed. When every slot is taken, a request
// that crawls may still lose its slot to a waiting connection (see
// ServerLimits). A header larger than maxHeaderBytes is answered with 431 and the
// connection closed. At most limits.maxConnections connections are served at
// once (see ServerLimits in server_options.h for the ones beyond).

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "http/http.h"
#include "http/server_options.h"
#include "http/socket.h"
#include "platform/error.h"

namespace parlix::http {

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
