/*
 * The POSIX half of the HTTP server's sockets, built on BSD socket calls. A read with a deadline
 * polls before recv, and a write with a stall limit sends without blocking and polls while the
 * send buffer is full, so either can end with ETIMEDOUT; without these, recv and sendmsg block
 * until data moves or another thread's shutdownBoth wakes them. Reads and accepts retry on EINTR,
 * and descriptors are made close-on-exec.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "http/socket.h"
#include "platform/fd_io.h"

namespace parlix::http {
namespace {

// Keep-alive probing of accepted connections: first probe after 15 seconds
// of silence, then every 15 seconds, give up after 9 unanswered probes.
constexpr int kKeepAliveSeconds = 15;
constexpr int kKeepAliveProbes = 9;

// With 15 seconds of idle and 15 between probes, a vanished peer is given up after about 15 + 9 ×
// 15 = 150 seconds; setsockopt results go unchecked, so accept still returns the socket.
void setKeepAlive(SocketHandle handle) {
  const auto fd = static_cast<int>(handle);  // a POSIX socket is a descriptor
  int on = 1;
  int secs = kKeepAliveSeconds;
  int probes = kKeepAliveProbes;
  ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &secs, sizeof secs);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &secs, sizeof secs);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
}

// Milliseconds from now until the deadline for poll, at least 0.
int pollTimeout(Clock::time_point deadline) {
  // Rounding up keeps 0.4 ms left from becoming a 0 ms poll that would spin; a past deadline gives
  // 0, and a far one such as time_point::max() is capped at INT_MAX.
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
}

}  // namespace

Result<size_t> Socket::readSome(std::span<char> buf, std::optional<Clock::time_point> deadline) {
  if (!isOpen()) return Error::fromErrno(EBADF, "read");
  const int fd = static_cast<int>(fd_);
  for (;;) {
    if (deadline) {
      pollfd p{fd, POLLIN, 0};
      int r = ::poll(&p, 1, pollTimeout(*deadline));
      if (r < 0) {
        if (errno == EINTR) continue;
        return Error::fromErrno(errno, "poll");
      }
      if (r == 0) {
        // poll can return slightly early by this clock, so a timeout only counts once the deadline
        // has really passed.
        if (Clock::now() < *deadline) continue;
        return Error::fromErrno(ETIMEDOUT, "read");
      }
    }
    ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno == EINTR) continue;
    return Error::fromErrno(errno, "read");
  }
}

Status Socket::writeAll(std::span<const std::string_view> pieces, std::optional<std::chrono::milliseconds> stall,
                        const Progress& progress) {
  if (!isOpen()) return Error::fromErrno(EBADF, "write");
  const int fd = static_cast<int>(fd_);
  // MSG_NOSIGNAL: a peer that went away is an error here, not a SIGPIPE.
  // With a stall limit the send does not block: a full send buffer is
  // waited out with poll, for at most the limit since the last progress.
  return writeGathered(pieces, [fd, stall, &progress](const iovec* iov, int count) -> ssize_t {
    msghdr msg{};
    msg.msg_iov = const_cast<iovec*>(iov);
    msg.msg_iovlen = static_cast<size_t>(count);
    // Each call returns at its first sendmsg that moves bytes, and its deadline counts from the
    // call's start, so the limit bounds how long one call waits for progress.
    const auto deadline = stall ? Clock::now() + *stall : Clock::time_point::max();
    for (;;) {
      const ssize_t n = ::sendmsg(fd, &msg, MSG_NOSIGNAL | (stall ? MSG_DONTWAIT : 0));
      if (n > 0 && progress) progress(static_cast<size_t>(n));
      // Bytes sent, or any failure other than a full buffer, go back to writeGathered with errno
      // as sendmsg set it.
      if (n >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return n;
      pollfd p{fd, POLLOUT, 0};
      const int r = ::poll(&p, 1, pollTimeout(deadline));
      if (r < 0 && errno != EINTR) return -1;
      if (r == 0 && Clock::now() >= deadline) {
        // Reported as a failed send so that the caller sees std::errc::timed_out, as socket.h
        // documents.
        errno = ETIMEDOUT;
        return -1;
      }
    }
  });
}

std::string Socket::peerAddress() const {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  // A closed socket, a failed lookup or a non-IPv4 peer all give the fixed text.
  if (::getpeername(static_cast<int>(fd_), reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
      addr.sin_family != AF_INET) {
    return "unknown peer";
  }
  char ip[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &addr.sin_addr, ip, sizeof ip);
  return std::string(ip) + ":" + std::to_string(ntohs(addr.sin_port));
}

void Socket::shutdownWrite() {
  if (isOpen()) ::shutdown(static_cast<int>(fd_), SHUT_WR);
}

void Socket::shutdownBoth() {
  if (isOpen()) ::shutdown(static_cast<int>(fd_), SHUT_RDWR);
}

void Socket::close() {
  // release clears fd_ before the descriptor closes, so a second close or the destructor does
  // nothing.
  if (isOpen()) ::close(static_cast<int>(release()));
}

Result<Listener> Listener::listenTcp(const std::string& host, uint16_t port) {
  std::string where = "listen tcp " + host + ":" + std::to_string(port);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  if (::inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1) {
    return Error(where + ": invalid IPv4 address");
  }
  Listener l;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Error::fromErrno(errno, where + ": socket");
  // From here l owns the descriptor, so each failing return below closes it through l's
  // destructor.
  l.fd_ = fd;
  int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    return Error::fromErrno(errno, where + ": bind");
  }
  if (::listen(fd, SOMAXCONN) != 0) return Error::fromErrno(errno, where + ": listen");
  sockaddr_in bound{};
  socklen_t len = sizeof bound;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len) != 0) {
    return Error::fromErrno(errno, where + ": getsockname");
  }
  l.port_ = ntohs(bound.sin_port);
  return l;
}

bool Listener::waitForConnection(std::chrono::milliseconds timeout) const {
  pollfd p{static_cast<int>(fd_), POLLIN, 0};
  // A timeout and a failed poll both answer false; the accept loop then looks again.
  return ::poll(&p, 1, static_cast<int>(timeout.count())) > 0 && (p.revents & POLLIN) != 0;
}

Result<Socket> Listener::accept() {
  for (;;) {
    int fd = ::accept4(static_cast<int>(fd_), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) {
      setKeepAlive(fd);
      return Socket(fd);
    }
    if (errno == EINTR) continue;
    // Other failures go to the caller, which decides whether to retry; after shutdown, a blocked
    // accept ends here.
    return Error::fromErrno(errno, "accept");
  }
}

void Listener::shutdown() {
  if (isOpen()) ::shutdown(static_cast<int>(fd_), SHUT_RDWR);
}

void Listener::close() {
  if (isOpen()) {
    ::close(static_cast<int>(fd_));
    fd_ = kNoSocket;
  }
}

}  // namespace parlix::http
