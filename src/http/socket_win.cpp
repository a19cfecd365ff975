// The Winsock half of the HTTP server's sockets. Winsock's shutdown does not
// wake a thread blocked in accept, recv or send, so the blocking calls here
// wait with WSAPoll in short slices and look at the socket's down flag in
// between: a shut-down socket answers like a POSIX one (end of stream on a
// read, a broken pipe on a write, a failed accept) within one slice.

#include "platform/win32_api.h"
// After winsock2.h (win32_api.h), which they need.
#include <mstcpip.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <mutex>

#include "http/socket.h"

namespace parlix::http {
namespace {

// How long a blocking call waits before it looks at the down flag again.
constexpr auto kSlice = std::chrono::milliseconds(100);

// Keep-alive probing of accepted connections: first probe after 15 seconds
// of silence, then every 15 seconds (the system gives up after 10).
constexpr DWORD kKeepAliveMillis = 15000;

// Winsock is started once per process and left running until it ends.
Status startWinsock() {
  static const int result = [] {
    WSADATA data{};
    return ::WSAStartup(MAKEWORD(2, 2), &data);
  }();
  if (result != 0) return win32::errorFrom(static_cast<unsigned long>(result), "WSAStartup");
  return {};
}

// The errno value for a Winsock error, so that callers test socket errors as
// on POSIX (std::errc::timed_out, connection_aborted, ...).
int errnoForSocket(int code) {
  switch (code) {
    case WSAEINTR:
      return EINTR;
    case WSAEWOULDBLOCK:
      return EWOULDBLOCK;
    case WSAEMFILE:
      return EMFILE;
    case WSAENOBUFS:
      return ENOBUFS;
    case WSAECONNABORTED:
      return ECONNABORTED;
    case WSAECONNRESET:
      return ECONNRESET;
    case WSAENETRESET:
      return ENETRESET;
    case WSAESHUTDOWN:
      return EPIPE;
    case WSAENOTCONN:
      return ENOTCONN;
    case WSAETIMEDOUT:
      return ETIMEDOUT;
    case WSAEADDRINUSE:
      return EADDRINUSE;
    case WSAEADDRNOTAVAIL:
      return EADDRNOTAVAIL;
    case WSAEACCES:
      return EACCES;
    case WSAEINVAL:
      return EINVAL;
    case WSAENOTSOCK:
      return EBADF;
    default:
      return 0;
  }
}

Error socketError(int code, std::string_view context) {
  if (const int err = errnoForSocket(code)) return Error::fromErrno(err, context);
  return win32::errorFrom(static_cast<unsigned long>(code), context);
}

Error lastSocketError(std::string_view context) { return socketError(::WSAGetLastError(), context); }

SOCKET raw(SocketHandle h) { return static_cast<SOCKET>(h); }

// Waits until h is ready for events, at most timeout; 1 ready, 0 not yet,
// -1 failed.
int waitFor(SocketHandle h, short events, std::chrono::milliseconds timeout) {
  WSAPOLLFD p{};
  p.fd = raw(h);
  p.events = events;
  const int r = ::WSAPoll(&p, 1, static_cast<INT>(timeout.count()));
  if (r < 0) return -1;
  return r > 0 ? 1 : 0;
}

std::chrono::milliseconds sliceUntil(Clock::time_point deadline) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
  return std::clamp(left, std::chrono::milliseconds(0), std::chrono::milliseconds(kSlice));
}

void setKeepAlive(SocketHandle h) {
  tcp_keepalive probes{};
  probes.onoff = 1;
  probes.keepalivetime = kKeepAliveMillis;
  probes.keepaliveinterval = kKeepAliveMillis;
  DWORD returned = 0;
  ::WSAIoctl(raw(h), SIO_KEEPALIVE_VALS, &probes, sizeof probes, nullptr, 0, &returned, nullptr, nullptr);
}

}  // namespace

Result<size_t> Socket::readSome(std::span<char> buf, std::optional<Clock::time_point> deadline) {
  if (!isOpen()) return Error::fromErrno(EBADF, "read");
  for (;;) {
    if (down_) return size_t{0};
    const auto slice = deadline ? sliceUntil(*deadline) : kSlice;
    const int ready = waitFor(fd_, POLLRDNORM, slice);
    if (ready < 0) return lastSocketError("poll");
    if (ready == 0) {
      if (deadline && Clock::now() >= *deadline) return Error::fromErrno(ETIMEDOUT, "read");
      continue;
    }
    if (down_) return size_t{0};
    const int want = static_cast<int>(std::min<size_t>(buf.size(), INT_MAX));
    const int n = ::recv(raw(fd_), buf.data(), want, 0);
    if (n >= 0) return static_cast<size_t>(n);
    const int code = ::WSAGetLastError();
    if (code == WSAEINTR || code == WSAEWOULDBLOCK) continue;
    // A connection shut down on our side reads as its end, as on POSIX.
    if (down_ || code == WSAESHUTDOWN) return size_t{0};
    return socketError(code, "read");
  }
}

Status Socket::writeAll(std::span<const std::string_view> pieces, std::optional<std::chrono::milliseconds> stall,
                        const Progress& progress) {
  if (!isOpen()) return Error::fromErrno(EBADF, "write");
  auto lastProgress = Clock::now();
  for (std::string_view piece : pieces) {
    while (!piece.empty()) {
      if (down_) return Error::fromErrno(EPIPE, "write");
      const int ready = waitFor(fd_, POLLWRNORM, stall ? sliceUntil(lastProgress + *stall) : kSlice);
      if (ready < 0) return lastSocketError("write");
      if (ready == 0) {
        if (stall && Clock::now() >= lastProgress + *stall) return Error::fromErrno(ETIMEDOUT, "write");
        continue;
      }
      const int want = static_cast<int>(std::min<size_t>(piece.size(), INT_MAX));
      const int n = ::send(raw(fd_), piece.data(), want, 0);
      if (n < 0) {
        const int code = ::WSAGetLastError();
        if (code == WSAEINTR || code == WSAEWOULDBLOCK) continue;
        return socketError(code, "write");
      }
      piece.remove_prefix(static_cast<size_t>(n));
      lastProgress = Clock::now();
      if (n > 0 && progress) progress(static_cast<size_t>(n));
    }
  }
  return {};
}

std::string Socket::peerAddress() const {
  sockaddr_in addr{};
  int len = sizeof addr;
  if (::getpeername(raw(fd_), reinterpret_cast<sockaddr*>(&addr), &len) != 0 || addr.sin_family != AF_INET) {
    return "unknown peer";
  }
  char ip[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &addr.sin_addr, ip, sizeof ip);
  return std::string(ip) + ":" + std::to_string(ntohs(addr.sin_port));
}

void Socket::shutdownWrite() {
  if (isOpen()) ::shutdown(raw(fd_), SD_SEND);
}

void Socket::shutdownBoth() {
  if (isOpen()) {
    down_ = true;
    ::shutdown(raw(fd_), SD_BOTH);
  }
}

void Socket::close() {
  if (isOpen()) ::closesocket(raw(release()));
}

Result<Listener> Listener::listenTcp(const std::string& host, uint16_t port) {
  std::string where = "listen tcp " + host + ":" + std::to_string(port);
  if (Status s = startWinsock(); !s.ok()) return s.error().wrap(where);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  if (::inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1) {
    return Error(where + ": invalid IPv4 address");
  }
  Listener l;
  const SOCKET s = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return lastSocketError(where + ": socket");
  l.fd_ = static_cast<SocketHandle>(s);
  // No other socket may take this port while we hold it (Windows lets a
  // second SO_REUSEADDR socket steal a bound port; this forbids it).
  BOOL on = TRUE;
  ::setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on), sizeof on);
  if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return lastSocketError(where + ": bind");
  if (::listen(s, SOMAXCONN) != 0) return lastSocketError(where + ": listen");
  sockaddr_in bound{};
  int len = sizeof bound;
  if (::getsockname(s, reinterpret_cast<sockaddr*>(&bound), &len) != 0) {
    return lastSocketError(where + ": getsockname");
  }
  l.port_ = ntohs(bound.sin_port);
  return l;
}

bool Listener::waitForConnection(std::chrono::milliseconds timeout) const {
  return !down_ && waitFor(fd_, POLLRDNORM, timeout) > 0;
}

Result<Socket> Listener::accept() {
  for (;;) {
    if (down_) return Error::fromErrno(EINVAL, "accept");
    const int ready = waitFor(fd_, POLLRDNORM, kSlice);
    if (ready < 0) return lastSocketError("accept");
    if (ready == 0 || down_) continue;
    const SOCKET s = ::accept(raw(fd_), nullptr, nullptr);
    if (s != INVALID_SOCKET) {
      // An accepted socket inherits nothing from the listener's waiting.
      ::SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
      setKeepAlive(static_cast<SocketHandle>(s));
      return Socket(static_cast<SocketHandle>(s));
    }
    const int code = ::WSAGetLastError();
    if (code == WSAEINTR || code == WSAEWOULDBLOCK) continue;
    return socketError(code, "accept");
  }
}

void Listener::shutdown() {
  if (isOpen()) down_ = true;
}

void Listener::close() {
  if (isOpen()) {
    ::closesocket(raw(fd_));
    fd_ = kNoSocket;
  }
}

}  // namespace parlix::http
