/*
 * Implements the test HTTP client over a blocking POSIX TCP socket. Every read goes through fill,
 * which polls until a deadline and appends what one recv returns to buf_. readLine and readExact
 * consume from buf_, so bytes received past one response wait there for the next readResponse.
 * Once the peer's close or an error sets eof_, it stays set.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "support/http_client.h"

namespace parlix::test {
namespace {

using Clock = std::chrono::steady_clock;

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Turns the deadline into a poll timeout. A deadline already passed gives 0, so poll only checks
// and does not wait; the upper cap keeps a far deadline within int.
int msUntil(Clock::time_point deadline) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(ms, 0, 1 << 30));
}

}  // namespace

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (equalsIgnoreCase(n, name)) return v;
  }
  return std::nullopt;
}

HttpClient::HttpClient(int port, const std::string& host) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  // Only dotted IPv4 text is accepted. On any failure fd_ stays at -1, or goes back to it, which
  // connected() reports.
  if (::inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1) return;
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return;
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) close();
}

HttpClient::~HttpClient() { close(); }

HttpClient::HttpClient(HttpClient&& other) noexcept : fd_(other.fd_), buf_(std::move(other.buf_)), eof_(other.eof_) {
  // Leaves the moved-from client without a descriptor, so its destructor does not close the one
  // this client now owns.
  other.fd_ = -1;
}

void HttpClient::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void HttpClient::shutdownWrite() {
  if (fd_ >= 0) ::shutdown(fd_, SHUT_WR);
}

bool HttpClient::send(std::string_view bytes) {
  while (!bytes.empty()) {
    if (fd_ < 0) return false;
    // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE. The loop
    // resends whatever a partial send left over.
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool HttpClient::sendRequest(std::string_view method, std::string_view target, std::string_view body,
                             const Headers& headers) {
  std::string req = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  bool sized = false;
  for (const auto& [n, v] : headers) {
    req += n + ": " + v + "\r\n";
    // A length or coding given by the caller is left exactly as written, so tests can send chunked
    // or deliberately wrong bodies.
    if (equalsIgnoreCase(n, "Content-Length") || equalsIgnoreCase(n, "Transfer-Encoding")) sized = true;
  }
  // An empty POST or PUT still gets "Content-Length: 0", while an empty GET gets no length header
  // at all.
  if (!sized && (!body.empty() || method == "POST" || method == "PUT")) {
    req += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  }
  req += "\r\n";
  req += body;
  return send(req);
}

bool HttpClient::fill(Clock::time_point deadline) {
  if (fd_ < 0 || eof_) return false;
  for (;;) {
    pollfd p{fd_, POLLIN, 0};
    int r = ::poll(&p, 1, msUntil(deadline));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    char tmp[64 * 1024];
    ssize_t n = ::recv(fd_, tmp, sizeof tmp, 0);
    if (n < 0 && errno == EINTR) continue;
    // Zero bytes or an error ends the stream for good: eof_ makes every later fill return false at
    // once.
    if (n <= 0) {
      eof_ = true;
      return false;
    }
    buf_.append(tmp, static_cast<size_t>(n));
    return true;
  }
}

bool HttpClient::readLine(std::string& line, Clock::time_point deadline) {
  for (;;) {
    size_t eol = buf_.find("\r\n");
    if (eol != std::string::npos) {
      line = buf_.substr(0, eol);
      buf_.erase(0, eol + 2);
      return true;
    }
    if (!fill(deadline)) return false;
  }
}

bool HttpClient::readExact(size_t n, std::string& out, Clock::time_point deadline) {
  while (buf_.size() < n) {
    if (!fill(deadline)) return false;
  }
  // Appends rather than replaces, so successive chunks build up one body.
  out.append(buf_, 0, n);
  buf_.erase(0, n);
  return true;
}

std::optional<HttpResponse> HttpClient::readResponse(std::chrono::milliseconds timeout, bool forHead) {
  auto deadline = Clock::now() + timeout;
  HttpResponse r;
  std::string line;
  if (!readLine(line, deadline)) return std::nullopt;
  // "HTTP/1.1 200 OK"
  if (line.rfind("HTTP/1.", 0) != 0 || line.size() < 12) return std::nullopt;
  // For "HTTP/1.1 200 OK" the code is characters 9 to 11, "200", and the reason starts at 13,
  // "OK". The size check keeps substr(9, 3) inside the line.
  r.status = std::atoi(line.substr(9, 3).c_str());
  r.reason = line.size() > 13 ? line.substr(13) : "";
  for (;;) {
    if (!readLine(line, deadline)) return std::nullopt;
    if (line.empty()) break;
    size_t colon = line.find(':');
    if (colon == std::string::npos) return std::nullopt;
    r.headers.emplace_back(line.substr(0, colon), std::string(trim(std::string_view(line).substr(colon + 1))));
  }
  // Answers to HEAD, 1xx, 204 and 304 carry no body, so nothing more is read.
  if (forHead || r.status < 200 || r.status == 204 || r.status == 304) return r;
  auto te = r.header("Transfer-Encoding");
  // Chunked framing is checked before Content-Length and wins when both are present. Only the
  // exact value "chunked", ignoring case, matches.
  if (te && equalsIgnoreCase(*te, "chunked")) {
    for (;;) {
      if (!readLine(line, deadline)) return std::nullopt;
      size_t size = std::strtoul(line.c_str(), nullptr, 16);
      // The zero-size chunk ends the body. The lines after it, up to the empty one, are trailers
      // and are dropped.
      if (size == 0) {
        do {
          if (!readLine(line, deadline)) return std::nullopt;
        } while (!line.empty());
        return r;
      }
      std::string crlf;
      if (!readExact(size, r.body, deadline) || !readExact(2, crlf, deadline)) return std::nullopt;
    }
  }
  if (auto cl = r.header("Content-Length")) {
    if (!readExact(std::strtoull(cl->c_str(), nullptr, 10), r.body, deadline)) return std::nullopt;
    return r;
  }
  // With no framing the body runs until the close; reaching the deadline first gives nullopt.
  while (fill(deadline)) {
  }
  if (!eof_) return std::nullopt;
  r.body = std::move(buf_);
  buf_.clear();
  return r;
}

std::optional<HttpResponse> HttpClient::request(std::string_view method, std::string_view target, std::string_view body,
                                                const Headers& headers, std::chrono::milliseconds timeout) {
  if (!sendRequest(method, target, body, headers)) return std::nullopt;
  return readResponse(timeout, method == "HEAD");
}

bool HttpClient::waitClosed(std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  while (fill(deadline)) {
  }
  buf_.clear();
  return eof_;  // a reset counts as closed too
}

bool HttpClient::staysOpen(std::chrono::milliseconds time) {
  // Makes a single fill: any byte arriving, the close, or a close seen earlier makes the answer
  // false.
  size_t before = buf_.size();
  fill(Clock::now() + time);
  return !eof_ && buf_.size() == before && fd_ >= 0;
}

std::optional<HttpResponse> httpRequest(int port, std::string_view method, std::string_view target,
                                        std::string_view body, const Headers& headers) {
  HttpClient c(port);
  if (!c.connected()) return std::nullopt;
  return c.request(method, target, body, headers);
}

}  // namespace parlix::test
