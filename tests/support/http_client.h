#pragma once
// A small blocking HTTP/1.1 client for tests: one TCP connection, raw bytes
// out, whole responses in (status, headers, body by Content-Length, chunked
// or up to the close). Independent of the server's own code, so that it
// checks what actually goes over the wire.
//
//   HttpClient c(port);                       // 127.0.0.1:port
//   auto r = c.request("GET", "/upload?lang=en");
//   ASSERT_TRUE(r); EXPECT_EQ(r->status, 200); r->header("Content-Type");
//   c.send("POST /api/upload HTTP/1.1\r\n...");  // or any raw bytes
//   auto r2 = c.readResponse();               // also returns 1xx answers
//   EXPECT_TRUE(c.waitClosed());              // server closed the connection

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace parlix::test {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct HttpResponse {
  int status = 0;
  std::string reason;
  Headers headers;
  std::string body;
  // First value of a header, name compared case-insensitively.
  [[nodiscard]] std::optional<std::string> header(std::string_view name) const;
};

class HttpClient {
 public:
  // Connects to host:port; check connected().
  explicit HttpClient(int port, const std::string& host = "127.0.0.1");
  ~HttpClient();
  HttpClient(HttpClient&& other) noexcept;
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;
  HttpClient& operator=(HttpClient&&) = delete;

  [[nodiscard]] bool connected() const { return fd_ >= 0; }
  [[nodiscard]] int fd() const { return fd_; }

  // Sends raw bytes; false when the connection is gone.
  bool send(std::string_view bytes);
  // Sends a request: the start line, "Host", the given headers, then
  // "Content-Length" with the body unless the headers name a length or a
  // transfer coding, and the body.
  bool sendRequest(std::string_view method, std::string_view target, std::string_view body = {},
                   const Headers& headers = {});
  // Reads one response. A HEAD request's response has no body. nullopt when
  // the connection ends or the time runs out before the response is whole.
  std::optional<HttpResponse> readResponse(std::chrono::milliseconds timeout = std::chrono::seconds(30),
                                           bool forHead = false);
  // sendRequest, then readResponse.
  std::optional<HttpResponse> request(std::string_view method, std::string_view target, std::string_view body = {},
                                      const Headers& headers = {},
                                      std::chrono::milliseconds timeout = std::chrono::seconds(30));

  // True when the server closes the connection within the time (anything
  // it still sends is dropped); false when it stays open.
  bool waitClosed(std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // True when nothing arrives and the connection stays open for the time.
  bool staysOpen(std::chrono::milliseconds time);

  void shutdownWrite();
  void close();

 private:
  // Reads more bytes into buf_; false at the end of the stream or deadline.
  bool fill(std::chrono::steady_clock::time_point deadline);
  bool readLine(std::string& line, std::chrono::steady_clock::time_point deadline);
  bool readExact(size_t n, std::string& out, std::chrono::steady_clock::time_point deadline);

  int fd_ = -1;
  std::string buf_;  // received, not yet consumed
  bool eof_ = false;
};

// One request on a connection of its own.
std::optional<HttpResponse> httpRequest(int port, std::string_view method, std::string_view target,
                                        std::string_view body = {}, const Headers& headers = {});

}  // namespace parlix::test
