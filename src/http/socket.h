#pragma once
// Blocking TCP sockets for the HTTP server: a listening socket and a
// connected socket whose reads can carry a deadline. Each connection is served
// by a thread of its own with plain blocking calls; another thread wakes a
// blocked reader or writer by shutting the socket down. The system half is
// socket_posix.cpp (BSD sockets) or socket_win.cpp (Winsock).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace parlix::http {

using Clock = std::chrono::steady_clock;

// A socket of the system: a descriptor on POSIX, a SOCKET on Windows
// (whose INVALID_SOCKET is -1 here too).
using SocketHandle = std::intptr_t;
constexpr SocketHandle kNoSocket = -1;

// A connected TCP socket. Owns its descriptor.
class Socket {
 public:
  Socket() = default;
  explicit Socket(SocketHandle fd) : fd_(fd) {}
  ~Socket() { close(); }
  Socket(Socket&& other) noexcept : fd_(other.release()) {}
  Socket& operator=(Socket&& other) noexcept;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  [[nodiscard]] bool isOpen() const { return fd_ != kNoSocket; }
  // The peer's "a.b.c.d:port", or "unknown peer".
  [[nodiscard]] std::string peerAddress() const;

  // Reads up to buf.size() bytes; 0 means the peer closed its side. With a
  // deadline, fails with std::errc::timed_out when nothing arrives in time.
  Result<size_t> readSome(std::span<char> buf, std::optional<Clock::time_point> deadline = {});
  // Called with the number of bytes each time the peer took some.
  using Progress = std::function<void(size_t)>;
  // Writes every byte of the pieces, in order. With a stall limit, fails
  // with std::errc::timed_out once the peer has taken no byte for that long
  // (however long the whole write takes while it keeps moving).
  Status writeAll(std::span<const std::string_view> pieces, std::optional<std::chrono::milliseconds> stall = {},
                  const Progress& progress = {});
  Status writeAll(std::string_view data, std::optional<std::chrono::milliseconds> stall = {},
                  const Progress& progress = {}) {
    return writeAll(std::span<const std::string_view>(&data, 1), stall, progress);
  }

  // Stops further sending (the peer reads end of stream).
  void shutdownWrite();
  // Shuts both directions down: a thread blocked in a read or a write on
  // this socket returns at once. The descriptor stays open.
  void shutdownBoth();
  void close();

 private:
  SocketHandle release() {
    SocketHandle fd = fd_;
    fd_ = kNoSocket;
    down_ = false;
    return fd;
  }
  SocketHandle fd_ = kNoSocket;
  // Set by shutdownBoth where the system's shutdown does not wake a
  // blocked call (Windows): reads and writes wait in short slices and look.
  std::atomic<bool> down_ = false;
};

// A listening TCP socket. Owns its descriptor.
class Listener {
 public:
  Listener() = default;
  ~Listener() { close(); }
  Listener(Listener&& other) noexcept : fd_(other.fd_), port_(other.port_) { other.fd_ = kNoSocket; }
  Listener& operator=(Listener&& other) noexcept;
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  // Listens on an IPv4 address in dotted form ("0.0.0.0" for every local
  // interface); port 0 lets the system choose a free port.
  static Result<Listener> listenTcp(const std::string& host, uint16_t port);

  // The port the socket is bound to.
  [[nodiscard]] int port() const { return port_; }
  [[nodiscard]] bool isOpen() const { return fd_ != kNoSocket; }
  // True when a connection waits to be accepted, waiting at most timeout
  // for one.
  [[nodiscard]] bool waitForConnection(std::chrono::milliseconds timeout) const;

  // Waits for the next connection and returns its socket, with TCP
  // keep-alive probes enabled so that a peer that vanished is noticed.
  Result<Socket> accept();
  // Wakes a thread blocked in accept (which then fails); the socket stops
  // taking connections.
  void shutdown();
  void close();

 private:
  SocketHandle fd_ = kNoSocket;
  int port_ = 0;
  // Set by shutdown where the system's shutdown does not wake a blocked
  // accept (Windows): accept waits in short slices and looks.
  std::atomic<bool> down_ = false;
};

}  // namespace parlix::http
