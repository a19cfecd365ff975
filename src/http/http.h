#pragma once
// The HTTP/1.1 server's interface to its handlers. Each connection is served
// independently; a handler runs on its connection's own thread, so it may
// block on the body, the disk or the CPU without stalling other connections.

#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/error.h"

namespace parlix::http {

struct Request {
  std::string method;  // exactly as received, letter case kept
  std::string target;  // raw request target
  std::string path;    // target up to "?"
  std::string query;   // raw text after "?", "" when none
  std::vector<std::pair<std::string, std::string>> headers;
  std::string clientIp;  // the address the request came from, without its port ("" when unknown)
  // The client's "a.b.c.d:port" ("" when the request did not come from a
  // socket).
  std::string remoteAddress{};

  // First value of a header, compared case-insensitively.
  [[nodiscard]] std::optional<std::string> header(std::string_view name) const;
  // First value of a query parameter, decoded; nullopt when absent.
  [[nodiscard]] std::optional<std::string> queryValue(std::string_view key) const;
};

// Pulls the request body as it arrives. "100 Continue" is sent before the
// first read when the client asked for it.
class BodyReader {
 public:
  virtual ~BodyReader() = default;
  // Reads up to buf.size() bytes; 0 means the body has ended. Fails when the
  // client goes away or the body is malformed.
  virtual Result<size_t> read(std::span<char> buf) = 0;
  // The declared Content-Length, or nullopt for a chunked body.
  [[nodiscard]] virtual std::optional<uint64_t> contentLength() const = 0;
};

struct Response {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Close the connection after this answer (for example when the body was
  // not read to its end).
  bool close = false;
};

// Writes one whole answer.
class ResponseWriter {
 public:
  virtual ~ResponseWriter() = default;
  virtual void send(Response response) = 0;
};

using Handler = std::function<void(const Request&, BodyReader&, ResponseWriter&)>;

// A time as an HTTP date ("Date", "Upload-Expires"), e.g.
// "Mon, 02 Jan 2006 15:04:05 GMT".
std::string httpDate(std::time_t now);

// The plain-text error form: "text/plain; charset=utf-8", "nosniff", and the
// message followed by a line feed.
Response plainError(int status, std::string_view message);

// The answer for a path nothing serves: 404 "404 page not found" in the
// plain-text error form.
Response notFound();

}  // namespace parlix::http
