#include "http/connection.h"

#include <algorithm>
#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/status.hpp>
#include <cstring>
#include <ctime>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "platform/ascii.h"
#include "platform/log.h"

namespace parlix::http {
namespace {

namespace bhttp = boost::beast::http;
using boost::beast::error_code;

// Beast's request parser, with the request line and the fields kept as plain
// strings (Beast's own field container refuses values over 64 KiB, while a
// header may take up to the whole header limit) and body bytes copied
// straight into the reader's buffer.
class RequestParser final : public bhttp::basic_parser<true> {
 public:
  std::string method;
  std::string target;
  int version = 11;
  std::vector<std::pair<std::string, std::string>> fields;

  // Where the next body bytes go; returns how many arrived there.
  void setOutput(std::span<char> out) {
    out_ = out;
    used_ = 0;
  }
  [[nodiscard]] size_t outputUsed() const { return used_; }

 private:
  void on_request_impl(bhttp::verb, boost::beast::string_view methodStr, boost::beast::string_view targetStr, int ver,
                       error_code&) override {
    method.assign(methodStr.data(), methodStr.size());
    target.assign(targetStr.data(), targetStr.size());
    version = ver;
  }
  void on_response_impl(int, boost::beast::string_view, int, error_code&) override {}
  void on_field_impl(bhttp::field, boost::beast::string_view name, boost::beast::string_view value,
                     error_code&) override {
    std::string_view v(value.data(), value.size());
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
    fields.emplace_back(std::string(name.data(), name.size()), std::string(v));
  }
  void on_header_impl(error_code&) override {}
  void on_body_init_impl(const boost::optional<std::uint64_t>&, error_code&) override {}
  size_t on_body_impl(boost::beast::string_view body, error_code& ec) override { return take(body, ec); }
  void on_chunk_header_impl(std::uint64_t, boost::beast::string_view, error_code&) override {}
  size_t on_chunk_body_impl(std::uint64_t, boost::beast::string_view body, error_code& ec) override {
    return take(body, ec);
  }
  void on_finish_impl(error_code&) override {}

  size_t take(boost::beast::string_view body, error_code& ec) {
    size_t n = std::min(body.size(), out_.size() - used_);
    if (n == 0) {
      ec = bhttp::error::need_buffer;
      return 0;
    }
    std::memcpy(out_.data() + used_, body.data(), n);
    used_ += n;
    return n;
  }

  std::span<char> out_;
  size_t used_ = 0;
};
using Parser = RequestParser;

// Bytes asked of the socket per read while a header or a chunked body is
// buffered.
constexpr size_t kReadChunk = size_t{64} * 1024;
// After an answer that leaves part of the body unread, the connection stops
// sending and reads on for this long before it closes, so that the client is
// not reset before it has read the answer.
constexpr auto kLingerTime = std::chrono::milliseconds(500);

using ascii::equalsIgnoreCase;

// Bytes received but not yet consumed by the parser or the body reader.
class InputBuffer {
 public:
  [[nodiscard]] size_t size() const { return end_ - begin_; }
  [[nodiscard]] const char* data() const { return buf_.data() + begin_; }
  void consume(size_t n) {
    begin_ += n;
    if (begin_ == end_) begin_ = end_ = 0;
  }
  // Free space of at least n bytes after the unread ones.
  std::span<char> prepare(size_t n) {
    if (buf_.size() - end_ < n) {
      if (begin_ > 0) {
        std::memmove(buf_.data(), data(), size());
        end_ -= begin_;
        begin_ = 0;
      }
      if (buf_.size() - end_ < n) buf_.resize(end_ + n);
    }
    return {buf_.data() + end_, buf_.size() - end_};
  }
  void commit(size_t n) { end_ += n; }

 private:
  std::vector<char> buf_;
  size_t begin_ = 0;
  size_t end_ = 0;
};

// A header name or value as it may go on the wire: line breaks become blanks.
std::string headerText(std::string_view s) {
  std::string out(s);
  std::replace_if(
      out.begin(), out.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
  return out;
}

bool statusHasBody(int status) { return !(status < 200 || status == 204 || status == 304); }

// The path part of a request target: origin form "/p?q", or absolute form
// "http://host/p?q".
std::string targetPath(std::string_view target) {
  std::string_view t = target.substr(0, target.find('?'));
  for (std::string_view scheme : {"http://", "https://"}) {
    if (t.size() >= scheme.size() && equalsIgnoreCase(t.substr(0, scheme.size()), scheme)) {
      t.remove_prefix(scheme.size());
      size_t slash = t.find('/');
      return slash == std::string_view::npos ? "/" : std::string(t.substr(slash));
    }
  }
  return std::string(t);
}

// The body of the current request, read on demand from what the header read
// left over and then from the socket.
class RequestBody final : public BodyReader {
 public:
  RequestBody(Socket& socket, InputBuffer& in, Parser& parser, bool expectContinue, const ServerLimits& limits,
              ConnectionHooks& hooks)
      : socket_(socket),
        in_(in),
        parser_(parser),
        chunked_(parser.chunked()),
        stallTimeout_(limits.bodyStallTimeout),
        sendStall_(limits.sendStallTimeout),
        hooks_(hooks) {
    auto length = parser.content_length();
    if (length) length_ = *length;
    remaining_ = length_.value_or(0);
    continueOwed_ = expectContinue && (chunked_ || remaining_ > 0);
    parser_.eager(true);
  }

  Result<size_t> read(std::span<char> buf) override {
    if (error_) return *error_;
    if (complete() || buf.empty()) return size_t{0};
    if (continueOwed_) {
      continueOwed_ = false;
      hooks_.waitingOnPeer(true);
      Status st = socket_.writeAll("HTTP/1.1 100 Continue\r\n\r\n", sendStall_);
      hooks_.waitingOnPeer(false);
      if (!st.ok()) return fail(st.error());
    }
    return chunked_ ? readChunked(buf) : readCounted(buf);
  }

  [[nodiscard]] std::optional<uint64_t> contentLength() const override { return length_; }

  [[nodiscard]] bool complete() const { return chunked_ ? parser_.is_done() : remaining_ == 0; }
  [[nodiscard]] bool failed() const { return error_.has_value(); }
  [[nodiscard]] bool continueOwed() const { return continueOwed_; }

  // Reads and drops the rest of the body, at most limit bytes. True when the
  // body has ended, so the connection can carry another request.
  bool drain(uint64_t limit) {
    if (complete()) return true;
    if (failed() || continueOwed_) return false;
    if (!chunked_ && remaining_ > limit) return false;
    std::vector<char> scratch(size_t{16} * 1024);
    uint64_t dropped = 0;
    while (!complete() && dropped <= limit) {
      auto n = read(scratch);
      if (!n || *n == 0) return false;
      dropped += *n;
    }
    return complete();
  }

 private:
  Result<size_t> fail(Error e) {
    error_ = std::move(e);
    return *error_;
  }

  // Each read of the socket may wait this long for its first byte: a body
  // that keeps moving, however slowly, is not cut by this deadline (at the
  // connection limit a crawling one may give its slot up, see eviction.h).
  [[nodiscard]] Clock::time_point stallDeadline() const { return Clock::now() + stallTimeout_; }

  // Reads from the socket, telling the server that the request waits on its
  // client meanwhile and how much arrived.
  Result<size_t> readSocket(std::span<char> buf) {
    hooks_.waitingOnPeer(true);
    auto n = socket_.readSome(buf, stallDeadline());
    hooks_.waitingOnPeer(false);
    if (n && *n > 0) hooks_.moved(*n);
    return n;
  }

  Result<size_t> readCounted(std::span<char> buf) {
    size_t want = static_cast<size_t>(std::min<uint64_t>(buf.size(), remaining_));
    size_t got;
    if (in_.size() > 0) {
      got = std::min(want, in_.size());
      std::memcpy(buf.data(), in_.data(), got);
      in_.consume(got);
    } else {
      auto n = readSocket(buf.first(want));
      if (!n) return fail(n.error());
      if (*n == 0) return fail(Error("unexpected EOF"));
      got = *n;
    }
    remaining_ -= got;
    return got;
  }

  Result<size_t> readChunked(std::span<char> buf) {
    for (;;) {
      parser_.setOutput(buf);
      if (in_.size() > 0) {
        error_code ec;
        size_t used = parser_.put(boost::asio::const_buffer(in_.data(), in_.size()), ec);
        in_.consume(used);
        size_t got = parser_.outputUsed();
        if (ec == bhttp::error::need_buffer) ec = {};
        if (ec && ec != bhttp::error::need_more) return fail(Error("malformed chunked body: " + ec.message()));
        if (got > 0) return got;
        if (parser_.is_done()) return size_t{0};
        if (!ec && used > 0) continue;
      }
      auto space = in_.prepare(kReadChunk);
      auto n = readSocket(space);
      if (!n) return fail(n.error());
      if (*n == 0) return fail(Error("unexpected EOF"));
      in_.commit(*n);
    }
  }

  Socket& socket_;
  InputBuffer& in_;
  Parser& parser_;
  bool chunked_;
  std::chrono::milliseconds stallTimeout_;
  std::chrono::milliseconds sendStall_;
  ConnectionHooks& hooks_;
  std::optional<uint64_t> length_;
  uint64_t remaining_ = 0;
  bool continueOwed_ = false;
  std::optional<Error> error_;
};

class Connection {
 public:
  Connection(Socket& socket, const Handler& handler, const ServerOptions& options, ConnectionHooks& hooks)
      : socket_(socket), handler_(handler), options_(options), hooks_(hooks) {}

  void run(Clock::time_point opened) {
    std::optional<Clock::time_point> deadline = opened + options_.headerTimeout;
    Clock::time_point idleUntil = opened + options_.limits.idleTimeout;
    for (;;) {
      switch (readHeader(deadline, idleUntil)) {
        case HeaderResult::Complete:
          break;
        case HeaderResult::Closed:
          return;
        case HeaderResult::TooLarge:
          return refuse(431, "Request Header Fields Too Large");
        case HeaderResult::Malformed:
          return refuse(400, "Bad Request");
      }
      if (!hooks_.beginRequest()) return;
      if (!serveRequest()) return;
      if (!hooks_.endRequest()) return;
      // A later request's header deadline starts with its first byte; until
      // that byte the connection is idle.
      deadline.reset();
      idleUntil = Clock::now() + options_.limits.idleTimeout;
    }
  }

 private:
  enum class HeaderResult { Complete, Closed, TooLarge, Malformed };

  // Reads the next request header: its first byte by idleUntil (unless a
  // header deadline is already running), then the whole header by its
  // deadline.
  HeaderResult readHeader(std::optional<Clock::time_point> deadline, Clock::time_point idleUntil) {
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(std::min<size_t>(options_.maxHeaderBytes, UINT32_MAX)));
    parser_->body_limit(boost::none);
    for (;;) {
      if (in_.size() > 0) {
        if (!deadline) deadline = Clock::now() + options_.headerTimeout;
        error_code ec;
        size_t used = parser_->put(boost::asio::const_buffer(in_.data(), in_.size()), ec);
        in_.consume(used);
        if (!ec && parser_->is_header_done()) return HeaderResult::Complete;
        if (ec == bhttp::error::header_limit) return HeaderResult::TooLarge;
        if (ec && ec != bhttp::error::need_more) return HeaderResult::Malformed;
        if (!ec && used > 0) continue;
      }
      auto n = socket_.readSome(in_.prepare(kReadChunk), deadline.value_or(idleUntil));
      if (!n || *n == 0) return HeaderResult::Closed;
      in_.commit(*n);
    }
  }

  // Answers a request that cannot be served and closes the connection.
  void refuse(int status, std::string_view reason) {
    std::string text = std::to_string(status) + " " + std::string(reason);
    std::string head = "HTTP/1.1 " + text +
                       "\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\nContent-Length: " +
                       std::to_string(text.size()) + "\r\n\r\n";
    std::string_view pieces[] = {head, text};
    if (socket_.writeAll(pieces, options_.limits.sendStallTimeout).ok()) linger();
  }

  // Stops sending and reads whatever the client still sends for a moment,
  // so that closing does not reset the connection before it read the answer.
  void linger() {
    socket_.shutdownWrite();
    auto until = Clock::now() + kLingerTime;
    char scratch[16 * 1024];
    for (;;) {
      auto n = socket_.readSome(scratch, until);
      if (!n || *n == 0) return;
    }
  }

  Request buildRequest() {
    Request req;
    req.method = std::move(parser_->method);
    req.target = std::move(parser_->target);
    req.path = targetPath(req.target);
    if (size_t q = req.target.find('?'); q != std::string::npos) req.query = req.target.substr(q + 1);
    req.headers = std::move(parser_->fields);
    req.remoteAddress = socket_.peerAddress();
    if (std::string peer = socket_.peerAddress(); peer.rfind(':') != std::string::npos) {
      req.clientIp = peer.substr(0, peer.rfind(':'));
    }
    return req;
  }

  // Runs the handler on one request. False when the connection must close.
  bool serveRequest() {
    Request req = buildRequest();
    bool keepAlive = parser_->keep_alive();
    bool http11 = parser_->version >= 11;

    bool expectContinue = false;
    if (auto expect = req.header("Expect"); expect && http11) {
      if (!equalsIgnoreCase(*expect, "100-continue")) {
        refuse(417, "Expectation Failed");
        return false;
      }
      expectContinue = true;
    }

    RequestBody body(socket_, in_, *parser_, expectContinue, options_.limits, hooks_);
    Writer writer(*this, req, body, keepAlive, http11);
    try {
      handler_(req, body, writer);
    } catch (const std::exception& e) {
      logf("http: panic serving {}: {}", socket_.peerAddress(), e.what());
      if (!writer.sent && !body.complete()) linger();
      return false;
    }
    if (!writer.sent) writer.send(Response{});
    if (writer.close) {
      if (!body.complete() && !writer.writeFailed) linger();
      return false;
    }
    return true;
  }

  class Writer final : public ResponseWriter {
   public:
    Writer(Connection& conn, const Request& req, RequestBody& body, bool keepAlive, bool http11)
        : conn_(conn), req_(req), body_(body), keepAlive_(keepAlive), http11_(http11) {}

    void send(Response r) override {
      if (sent) {
        logf("http: superfluous answer for {} {}", req_.method, req_.path);
        return;
      }
      sent = true;
      close = r.close || !keepAlive_ || conn_.hooks_.stopping() || body_.failed();
      for (const auto& [name, value] : r.headers) {
        if (equalsIgnoreCase(name, "Connection") && equalsIgnoreCase(value, "close")) close = true;
      }
      // The rest of the body must be off the wire before the next request
      // can be read; a large rest, or one the client has not been asked to
      // send yet, is not worth reading.
      if (!close && !body_.drain(conn_.options_.maxDrainBytes)) close = true;

      std::string head = "HTTP/1.1 " + std::to_string(r.status);
      auto reason = bhttp::obsolete_reason(bhttp::int_to_status(static_cast<unsigned>(r.status)));
      if (bhttp::int_to_status(static_cast<unsigned>(r.status)) != bhttp::status::unknown) {
        head.append(" ").append(reason);
      }
      head += "\r\n";
      bool haveDate = false;
      for (const auto& [name, value] : r.headers) {
        if (equalsIgnoreCase(name, "Content-Length") || equalsIgnoreCase(name, "Transfer-Encoding") ||
            equalsIgnoreCase(name, "Connection")) {
          continue;
        }
        if (equalsIgnoreCase(name, "Date")) haveDate = true;
        head.append(headerText(name)).append(": ").append(headerText(value)).append("\r\n");
      }
      if (!haveDate) head.append("Date: ").append(httpDate(std::time(nullptr))).append("\r\n");
      bool hasBody = statusHasBody(r.status);
      if (hasBody) head.append("Content-Length: ").append(std::to_string(r.body.size())).append("\r\n");
      if (close) {
        head.append("Connection: close\r\n");
      } else if (!http11_) {
        head.append("Connection: keep-alive\r\n");
      }
      head.append("\r\n");
      std::string_view pieces[] = {head, hasBody && req_.method != "HEAD" ? std::string_view(r.body) : ""};
      // A client that takes none of the answer for sendStallTimeout is given
      // up, so that it cannot hold its slot and thread for ever.
      conn_.hooks_.waitingOnPeer(true);
      Status written = conn_.socket_.writeAll(pieces, conn_.options_.limits.sendStallTimeout,
                                              [this](size_t n) { conn_.hooks_.moved(n); });
      conn_.hooks_.waitingOnPeer(false);
      if (!written.ok()) {
        if (written.error().is(std::errc::timed_out)) {
          logf("http: gave up answering {} {} to {}: the client took nothing for {}s", req_.method, req_.path,
               conn_.socket_.peerAddress(),
               std::chrono::duration_cast<std::chrono::seconds>(conn_.options_.limits.sendStallTimeout).count());
        }
        writeFailed = true;
        close = true;
      }
    }

    bool sent = false;
    bool close = false;
    bool writeFailed = false;

   private:
    Connection& conn_;
    const Request& req_;
    RequestBody& body_;
    bool keepAlive_;
    bool http11_;
  };

  Socket& socket_;
  const Handler& handler_;
  const ServerOptions& options_;
  ConnectionHooks& hooks_;
  InputBuffer in_;
  std::optional<Parser> parser_;
};

}  // namespace

void serveConnection(Socket& socket, Clock::time_point opened, const Handler& handler, const ServerOptions& options,
                     ConnectionHooks& hooks) {
  Connection(socket, handler, options, hooks).run(opened);
}

}  // namespace parlix::http
