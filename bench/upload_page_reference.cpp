// The page benchmark's reference: the least a static-file server does. One
// thread, epoll, the file's bytes read once into memory, HTTP/1.1 keep-alive
// unless the request says "Connection: close". Every request gets the file,
// whatever its path: the benchmark asks for one address only.
//
// Usage: upload_page_reference FILE PORT   (listens on 127.0.0.1:PORT)

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <unordered_map>

namespace {

// Per-socket state: in holds bytes read but not yet matched to a request, out holds answer bytes
// not yet written, and closeAfter, once set, stops further requests from being parsed so the
// socket is dropped when out drains.
struct Connection {
  std::string in;
  std::string out;
  bool closeAfter = false;
};

// Checks each line after the request line, lowercased, for one starting with "connection:" that
// contains "close" anywhere, so "Connection: Close" matches; the caller passes the head up to the
// last header's CRLF, so every header line is cut at its own CRLF.
bool asksClose(std::string_view head) {
  for (size_t at = head.find("\r\n"); at != std::string_view::npos; at = head.find("\r\n", at + 2)) {
    std::string_view line = head.substr(at + 2, head.find("\r\n", at + 2) - at - 2);
    std::string lower(line);
    for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (lower.starts_with("connection:") && lower.find("close") != std::string::npos) return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: upload_page_reference FILE PORT\n");
    return 2;
  }
  std::ifstream file(argv[1], std::ios::binary);
  const std::string body((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // A file that cannot be opened leaves the stream failed without eof, so the program exits with
  // 1.
  if (!file.good() && !file.eof()) return 1;
  const std::string head =
      "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " + std::to_string(body.size()) +
      "\r\n";
  // The head already ends with the Content-Length line's CRLF, so the keep-alive answer adds only
  // the blank line and the close answer adds its header first.
  const std::string keepAnswer = head + "\r\n" + body;
  const std::string closeAnswer = head + "Connection: close\r\n\r\n" + body;

  // The listener is non-blocking so the accept loop ends on EAGAIN instead of waiting for the next
  // client.
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  const int on = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(std::atoi(argv[2])));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(listener, 1024) != 0) {
    std::perror("upload_page_reference: listen");
    return 1;
  }
  const int poll = epoll_create1(0);
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.fd = listener;
  epoll_ctl(poll, EPOLL_CTL_ADD, listener, &ev);

  std::unordered_map<int, Connection> connections;
  auto drop = [&](int fd) {
    epoll_ctl(poll, EPOLL_CTL_DEL, fd, nullptr);
    close(fd);
    connections.erase(fd);
  };
  epoll_event events[256];
  char buf[16384];
  for (;;) {
    const int n = epoll_wait(poll, events, 256, -1);
    for (int i = 0; i < n; ++i) {
      const int fd = events[i].data.fd;
      if (fd == listener) {
        for (int c; (c = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK)) >= 0;) {
          setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
          epoll_event cev{};
          // Edge-triggered, so each wake must read until EAGAIN and write until EAGAIN or nothing
          // is left, or the remaining bytes raise no further event; EPOLLOUT wakes the loop to
          // flush a pending answer.
          cev.events = EPOLLIN | EPOLLOUT | EPOLLET;
          cev.data.fd = c;
          epoll_ctl(poll, EPOLL_CTL_ADD, c, &cev);
          connections[c];
        }
        continue;
      }
      Connection& conn = connections[fd];
      bool gone = false;
      for (;;) {  // read all there is
        const ssize_t got = read(fd, buf, sizeof buf);
        if (got > 0) {
          conn.in.append(buf, static_cast<size_t>(got));
        } else {
          // A return of 0 means the peer closed; errno is only consulted after a negative return.
          gone = got == 0 || errno != EAGAIN;
          break;
        }
      }
      // Each complete head queues one answer in order, so pipelined requests are answered in
      // sequence; for example, two heads where the first asks to close queue only the close
      // answer.
      for (size_t end; !conn.closeAfter && (end = conn.in.find("\r\n\r\n")) != std::string::npos;) {
        conn.closeAfter = asksClose(std::string_view(conn.in).substr(0, end + 2));
        conn.out += conn.closeAfter ? closeAnswer : keepAnswer;
        conn.in.erase(0, end + 4);
      }
      while (!conn.out.empty()) {
        const ssize_t put = write(fd, conn.out.data(), conn.out.size());
        if (put <= 0) {
          // EAGAIN keeps the rest of out for the next EPOLLOUT edge; any other failure marks the
          // socket gone.
          gone = gone || errno != EAGAIN;
          break;
        }
        conn.out.erase(0, static_cast<size_t>(put));
      }
      // After a close request, the socket stays open until its answer has been fully written.
      if (gone || (conn.closeAfter && conn.out.empty())) drop(fd);
    }
  }
}
