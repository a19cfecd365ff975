#pragma once
// Serves the requests of one connection, one after the other, on the calling
// thread: reads each header under its deadline, hands the request to the
// handler with a reader of its body, writes the handler's answer, and keeps
// the connection for the next request when both sides allow it.

#include "http/http.h"
#include "http/server_options.h"
#include "http/socket.h"

namespace parlix::http {

// How a connection tells its server where it stands. The server closes
// connections that wait between requests when it stops, and lets those in
// the middle of a request finish.
class ConnectionHooks {
 public:
  virtual ~ConnectionHooks() = default;
  // A request header has arrived. False when the server is stopping: the
  // connection then closes without an answer, as an idle one would.
  virtual bool beginRequest() = 0;
  // The answer has been written and the connection waits for the next
  // request. False when the server is stopping and the connection must close.
  virtual bool endRequest() = 0;
  // True once the server is stopping; answers then carry "Connection: close".
  virtual bool stopping() = 0;
  // The request now waits on its client (true: reading the body or writing
  // the answer) or on its handler again (false).
  virtual void waitingOnPeer(bool /*waiting*/) {}
  // The client sent bytes of the body, or took bytes of the answer.
  virtual void moved(size_t /*bytes*/) {}
};

// Returns when the connection should be closed; the caller closes the socket.
// opened is the moment the connection was accepted: the first request's
// header must be complete within options.headerTimeout of it.
void serveConnection(Socket& socket, Clock::time_point opened, const Handler& handler, const ServerOptions& options,
                     ConnectionHooks& hooks);

}  // namespace parlix::http
