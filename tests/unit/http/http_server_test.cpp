// The HTTP server driven by a real client over 127.0.0.1.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <iterator>
#include <map>
#include <string>
#include <thread>

#include "http/server.h"
#include "support/http_client.h"

namespace parlix::http {
namespace {

using namespace std::chrono_literals;
using test::HttpClient;
using test::httpRequest;

// Dispatches on the exact request path (the query plays no part); every
// method reaches the path's handler, any other path gets the not-found answer.
Handler routeExact(std::map<std::string, Handler, std::less<>> routes) {
  return [routes = std::move(routes)](const Request& req, BodyReader& body, ResponseWriter& w) {
    auto it = routes.find(req.path);
    if (it == routes.end()) {
      w.send(notFound());
      return;
    }
    it->second(req, body, w);
  };
}

// Reads the whole body and answers with it.
void echoBody(const Request& req, BodyReader& body, ResponseWriter& w) {
  std::string all;
  char buf[4096];
  for (;;) {
    auto n = body.read(buf);
    if (!n) {
      w.send(plainError(400, n.error().message()));
      return;
    }
    if (*n == 0) break;
    all.append(buf, *n);
  }
  Response r;
  r.body = req.method + " " + req.path + " q=" + req.query + " body=" + all;
  w.send(std::move(r));
}

// Threads of this process; a server that joined every thread it started
// leaves the count where it was.
long threadCount() {
  return std::distance(std::filesystem::directory_iterator("/proc/self/task"), std::filesystem::directory_iterator{});
}

// A one-shot gate that a handler waits on.
class Gate {
 public:
  void open() { p_.set_value(); }
  void wait() { f_.wait(); }

 private:
  std::promise<void> p_;
  std::shared_future<void> f_ = p_.get_future().share();
};

class HttpServerTest : public ::testing::Test {
 protected:
  void start(ServerOptions options = {}) {
    auto listener = Listener::listenTcp("127.0.0.1", 0);
    ASSERT_TRUE(listener) << listener.error().message();
    std::map<std::string, Handler, std::less<>> routes;
    routes["/echo"] = echoBody;
    routes["/ignore"] = [](const Request&, BodyReader&, ResponseWriter& w) { w.send(Response{200, {}, "ignored"}); };
    routes["/silent"] = [](const Request&, BodyReader&, ResponseWriter&) {};
    routes["/big"] = [this](const Request&, BodyReader&, ResponseWriter& w) {
      entered_.fetch_add(1);
      w.send(Response{200, {}, std::string(size_t{64} << 20, 'b')});
    };
    routes["/throw"] = [](const Request&, BodyReader&, ResponseWriter&) { throw std::runtime_error("boom"); };
    routes["/block"] = [this](const Request&, BodyReader&, ResponseWriter& w) {
      entered_.fetch_add(1);
      gate_.wait();
      w.send(Response{200, {}, "released"});
      returned_.fetch_add(1);
    };
    routes["/upload"] = [this](const Request& req, BodyReader& body, ResponseWriter& w) {
      entered_.fetch_add(1);
      echoBody(req, body, w);
      returned_.fetch_add(1);
    };
    server_ = std::make_unique<HttpServer>(std::move(*listener), routeExact(std::move(routes)), options);
    port_ = server_->port();
    serving_ = std::async(std::launch::async, [this] { return server_->serve(); });
  }

  void TearDown() override {
    if (!gateOpened_) gate_.open();
    if (server_) {
      (void)server_->shutdown(Clock::now() + 5s);
      EXPECT_TRUE(serving_.get().ok());
    }
  }

  void openGate() {
    gateOpened_ = true;
    gate_.open();
  }

  void waitEntered(int n) {
    for (auto end = std::chrono::steady_clock::now() + 60s;
         entered_.load() < n && std::chrono::steady_clock::now() < end;) {
      std::this_thread::sleep_for(10ms);
    }
    ASSERT_GE(entered_.load(), n);
  }

  std::unique_ptr<HttpServer> server_;
  std::future<Status> serving_;
  int port_ = 0;
  Gate gate_;
  bool gateOpened_ = false;
  std::atomic<int> entered_{0};
  std::atomic<int> returned_{0};
};

TEST_F(HttpServerTest, RoutesOnTheExactPathForEveryMethod) {
  start();
  auto r = httpRequest(port_, "BREW", "/echo?lang=en&x=%20", "tea");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "BREW /echo q=lang=en&x=%20 body=tea");

  for (const char* target : {"/", "/echo/", "/echo/more", "/ECHO", "/index.html", "/?/echo"}) {
    SCOPED_TRACE(target);
    auto nf = httpRequest(port_, "GET", target);
    ASSERT_TRUE(nf);
    EXPECT_EQ(nf->status, 404);
    EXPECT_EQ(nf->body, "404 page not found\n");
    EXPECT_EQ(nf->header("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(nf->header("X-Content-Type-Options"), "nosniff");
  }
}

TEST(HttpRequestTest, QueryValueAndHeaderLookup) {
  struct Case {
    std::string query;
    std::optional<std::string> lang;
  };
  const Case cases[] = {
      {"lang=en", "en"},
      {"lang=en&lang=ja", "en"},
      {"x=1&lang=%65n", "en"},
      {"lang=a+b%2B", "a b+"},
      {"lang=%zz&lang=ja", "ja"},     // a malformed escape drops its pair
      {"lang=en;x=1&lang=ja", "ja"},  // so does a semicolon
      {"&&lang&x", ""},               // present without a value
      {"x=1", std::nullopt},
      {"", std::nullopt},
      {"lang%3Den", std::nullopt},  // the key is "lang=en"
  };
  for (const auto& c : cases) {
    Request req;
    req.query = c.query;
    EXPECT_EQ(req.queryValue("lang"), c.lang) << c.query;
  }
  Request req;
  req.headers = {{"Content-Type", "a"}, {"content-type", "b"}};
  EXPECT_EQ(req.header("CONTENT-TYPE"), "a");
  EXPECT_EQ(req.header("Accept"), std::nullopt);
}

TEST_F(HttpServerTest, KeepsConnectionsAliveUnlessAskedToClose) {
  start();
  HttpClient c(port_);
  ASSERT_TRUE(c.connected());
  for (int i = 0; i < 3; ++i) {
    auto r = c.request("POST", "/echo", "n" + std::to_string(i));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, "POST /echo q= body=n" + std::to_string(i));
    EXPECT_EQ(r->header("Connection"), std::nullopt);
  }
  // Two requests sent at once are answered in order.
  ASSERT_TRUE(c.send("GET /echo?a HTTP/1.1\r\nHost: x\r\n\r\nGET /echo?b HTTP/1.1\r\nHost: x\r\n\r\n"));
  EXPECT_EQ(c.readResponse()->body, "GET /echo q=a body=");
  EXPECT_EQ(c.readResponse()->body, "GET /echo q=b body=");

  auto r = c.request("GET", "/echo", "", {{"Connection", "close"}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->header("Connection"), "close");
  EXPECT_TRUE(c.waitClosed());

  HttpClient old(port_);
  ASSERT_TRUE(old.send("GET /echo HTTP/1.0\r\n\r\n"));
  ASSERT_TRUE(old.readResponse());
  EXPECT_TRUE(old.waitClosed());
}

TEST_F(HttpServerTest, HandlerThatSendsNothingOrThrows) {
  start();
  HttpClient c(port_);
  auto r = c.request("GET", "/silent");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "");
  ASSERT_TRUE(c.sendRequest("GET", "/throw"));
  EXPECT_FALSE(c.readResponse(5s));
  EXPECT_TRUE(c.waitClosed());
}

TEST_F(HttpServerTest, OversizedHeaderGets431AndClose) {
  start();
  HttpClient big(port_);
  auto r = big.request("GET", "/echo", "", {{"X-Big", std::string(1 << 20, 'a')}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 431);
  EXPECT_EQ(r->header("Connection"), "close");
  EXPECT_TRUE(big.waitClosed());

  // Just under the limit is fine.
  HttpClient fits(port_);
  auto ok = fits.request("GET", "/echo", "", {{"X-Big", std::string((1 << 20) - 1024, 'a')}});
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200);
}

TEST_F(HttpServerTest, MalformedRequestsAreRefused) {
  start();
  HttpClient c(port_);
  ASSERT_TRUE(c.send("GET /echo HTTP/1.1\r\nBad Header\r\n\r\n"));
  auto r = c.readResponse();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 400);
  EXPECT_TRUE(c.waitClosed());

  HttpClient e(port_);
  auto ex = e.request("POST", "/echo", "x", {{"Expect", "something"}});
  ASSERT_TRUE(ex);
  EXPECT_EQ(ex->status, 417);
}

TEST_F(HttpServerTest, HeaderDeadlineCoversTheWholeHeaderButNotIdleOrBody) {
  ServerOptions options;
  options.headerTimeout = 500ms;
  start(options);

  // Nothing sent: closed without an answer once the deadline passes.
  HttpClient silent(port_);
  EXPECT_TRUE(silent.staysOpen(200ms));
  EXPECT_TRUE(silent.waitClosed(3s));

  // A header trickling in byte by byte is cut off too: the deadline is for
  // the whole header, not for each read.
  HttpClient trickle(port_);
  std::string header = "GET /echo HTTP/1.1\r\nHost: x\r\nX-Pad: 0123456789\r\n\r\n";
  bool closedEarly = false;
  for (char ch : header) {
    if (!trickle.send(std::string_view(&ch, 1)) || !trickle.staysOpen(50ms)) {
      closedEarly = true;
      break;
    }
  }
  EXPECT_TRUE(closedEarly);

  // A kept-alive connection may idle well past the deadline, and a body may
  // arrive slowly.
  HttpClient slow(port_);
  ASSERT_TRUE(slow.request("GET", "/echo"));
  EXPECT_TRUE(slow.staysOpen(1200ms));
  ASSERT_TRUE(slow.send("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 8\r\n\r\n"));
  for (char ch : std::string("abcdefgh")) {
    std::this_thread::sleep_for(150ms);
    ASSERT_TRUE(slow.send(std::string_view(&ch, 1)));
  }
  auto r = slow.readResponse();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "POST /echo q= body=abcdefgh");
}

// Short limits stand for the minute of the defaults; each is many times the
// gaps the test leaves on purpose, so that a busy machine cannot make a gap
// look like a stall.
TEST_F(HttpServerTest, IdleConnectionsAndStalledBodiesAreClosedButASlowBodyIsNot) {
  ServerOptions options;
  options.limits.idleTimeout = 3s;
  options.limits.bodyStallTimeout = 3s;
  start(options);

  // Kept alive after an answer, then closed once it idled for the limit.
  HttpClient idle(port_);
  ASSERT_TRUE(idle.request("GET", "/echo"));
  EXPECT_TRUE(idle.staysOpen(150ms));
  EXPECT_TRUE(idle.waitClosed(60s));

  // A body that stops moving fails the handler's read, and the connection
  // closes after the answer.
  HttpClient stalled(port_);
  ASSERT_TRUE(stalled.send("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 8\r\n\r\nabc"));
  auto r = stalled.readResponse(60s);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 400);
  EXPECT_NE(r->body.find("timed out"), std::string::npos) << r->body;
  EXPECT_EQ(r->header("Connection"), "close");
  EXPECT_TRUE(stalled.waitClosed());

  // A body that keeps moving is served however long it takes in all: here
  // half as long again as the stall limit.
  HttpClient slow(port_);
  ASSERT_TRUE(slow.send("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 30\r\n\r\n"));
  for (char ch : std::string("abcdefghijklmnopqrstuvwxyz0123")) {
    std::this_thread::sleep_for(150ms);
    ASSERT_TRUE(slow.send(std::string_view(&ch, 1)));
  }
  r = slow.readResponse();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "POST /echo q= body=abcdefghijklmnopqrstuvwxyz0123");
}

TEST_F(HttpServerTest, ConnectionsBeyondTheCapWaitForASlot) {
  ServerOptions options;
  options.limits.maxConnections = 2;
  start(options);
  std::vector<HttpClient> busy;
  for (int i = 0; i < 2; ++i) {
    busy.emplace_back(port_);
    ASSERT_TRUE(busy.back().sendRequest("GET", "/block"));
  }
  waitEntered(2);
  HttpClient waiting(port_);
  ASSERT_TRUE(waiting.connected());  // the system's queue takes it
  ASSERT_TRUE(waiting.sendRequest("GET", "/echo"));
  EXPECT_TRUE(waiting.staysOpen(500ms));  // no answer, and not closed
  openGate();
  auto r = waiting.readResponse(5s);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  for (HttpClient& c : busy) {
    auto b = c.readResponse(5s);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->body, "released");
  }
}

// Slots held by connections that send nothing (or idle between requests)
// are given up to a connection waiting in the queue, the longest waiting
// first; a connection in the middle of a request keeps its slot.
TEST_F(HttpServerTest, SilentConnectionsMakeRoomForAWaitingOneAtTheCap) {
  ServerOptions options;
  options.limits.maxConnections = 3;
  start(options);
  HttpClient busy(port_);
  ASSERT_TRUE(busy.sendRequest("GET", "/block"));
  waitEntered(1);
  HttpClient kept(port_);
  ASSERT_TRUE(kept.request("GET", "/echo"));  // idle between requests from now on
  std::this_thread::sleep_for(300ms);
  HttpClient silent(port_);  // never sends anything; waits less long than kept
  std::this_thread::sleep_for(300ms);

  // The first newcomer takes the slot of the connection that has waited
  // longest for a request (kept), the second one silent's.
  HttpClient first(port_);
  auto r = first.request("GET", "/echo", {}, {}, 5s);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_TRUE(kept.waitClosed(2s));
  EXPECT_TRUE(silent.staysOpen(200ms));  // nobody waits any more

  HttpClient second(port_);
  r = second.request("GET", "/echo", {}, {}, 5s);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_TRUE(silent.waitClosed(2s));
  EXPECT_TRUE(first.staysOpen(200ms));
  ASSERT_TRUE(first.request("GET", "/echo", {}, {}, 5s));

  openGate();
  auto b = busy.readResponse(5s);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->body, "released");
}

TEST_F(HttpServerTest, ContinueIsSentWhenTheHandlerReadsTheBody) {
  start();
  HttpClient c(port_);
  ASSERT_TRUE(c.sendRequest("PUT", "/echo", "", {{"Content-Length", "5"}, {"Expect", "100-continue"}}));
  auto cont = c.readResponse(5s);
  ASSERT_TRUE(cont);
  EXPECT_EQ(cont->status, 100);
  ASSERT_TRUE(c.send("hello"));
  auto r = c.readResponse();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "PUT /echo q= body=hello");

  // A handler that never reads: no 100, the answer comes at once, and the
  // connection closes since the body may or may not follow.
  ASSERT_TRUE(c.sendRequest("PUT", "/ignore", "", {{"Content-Length", "5"}, {"Expect", "100-continue"}}));
  auto ignored = c.readResponse(5s);
  ASSERT_TRUE(ignored);
  EXPECT_EQ(ignored->status, 200);
  EXPECT_EQ(ignored->header("Connection"), "close");
}

TEST_F(HttpServerTest, UnreadBodyIsDrainedWhenSmallElseTheConnectionCloses) {
  start();
  HttpClient c(port_);
  auto r = c.request("POST", "/ignore", std::string(10000, 'x'));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->header("Connection"), std::nullopt);
  auto next = c.request("GET", "/echo");
  ASSERT_TRUE(next);
  EXPECT_EQ(next->body, "GET /echo q= body=");

  HttpClient big(port_);
  ASSERT_TRUE(big.sendRequest("POST", "/ignore", "", {{"Content-Length", std::to_string(100 << 20)}}));
  ASSERT_TRUE(big.send(std::string(64 << 10, 'x')));
  auto answer = big.readResponse(5s);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->body, "ignored");
  EXPECT_EQ(answer->header("Connection"), "close");
  EXPECT_TRUE(big.waitClosed());
}

TEST_F(HttpServerTest, ChunkedBody) {
  start();
  HttpClient c(port_);
  ASSERT_TRUE(
      c.send("POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
             "5\r\nhello\r\n1;ext=1\r\n \r\n6\r\nworld!\r\n0\r\n\r\n"));
  auto r = c.readResponse();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "POST /echo q= body=hello world!");
  auto again = c.request("GET", "/echo");  // the connection is still in step
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 200);
}

TEST_F(HttpServerTest, ABlockedHandlerStallsNoOtherConnection) {
  start();
  auto blocked = std::async(std::launch::async, [this] { return httpRequest(port_, "GET", "/block"); });
  waitEntered(1);
  for (int i = 0; i < 3; ++i) {
    auto r = httpRequest(port_, "GET", "/echo");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
  }
  openGate();
  auto r = blocked.get();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "released");
}

TEST_F(HttpServerTest, ShutdownWaitsForRequestsInProgressUntilTheDeadline) {
  start();
  HttpClient idle(port_);
  ASSERT_TRUE(idle.request("GET", "/echo"));
  HttpClient busy(port_);
  ASSERT_TRUE(busy.sendRequest("GET", "/block"));
  waitEntered(1);

  auto stopped = std::async(std::launch::async, [this] { return server_->shutdown(Clock::now() + 700ms); });
  EXPECT_TRUE(idle.waitClosed(2s));
  HttpClient late(port_);
  EXPECT_FALSE(late.connected());

  // At the deadline the request still running is broken off: its
  // connection is shut down, without an answer.
  EXPECT_TRUE(busy.waitClosed(10s));
  // Its handler waits on something other than the socket; shutdown waits
  // for it to return.
  openGate();
  Status st = stopped.get();
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st->message(), "context deadline exceeded");
  EXPECT_EQ(returned_.load(), 1);
}

// A client sends the header and half of the body, then stalls. Stopping the
// server, by shutdown with a short deadline or by destroying it, breaks the
// upload off: the handler's read fails, the client sees the connection
// close, and every thread the server started has ended.
TEST_F(HttpServerTest, StoppingBreaksOffAStalledBodyAndJoinsItsThread) {
  for (bool byDestructor : {false, true}) {
    SCOPED_TRACE(byDestructor ? "destructor" : "shutdown");
    const long before = threadCount();
    entered_ = 0;
    returned_ = 0;
    start();
    HttpClient stalled(port_);
    ASSERT_TRUE(stalled.send("POST /upload HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\nhalf of it"));
    waitEntered(1);

    if (!byDestructor) {
      Status st = server_->shutdown(Clock::now() + 200ms);
      ASSERT_FALSE(st.ok());
      EXPECT_EQ(st->message(), "context deadline exceeded");
      EXPECT_EQ(returned_.load(), 1);
    }
    server_.reset();
    EXPECT_TRUE(serving_.get().ok());
    EXPECT_EQ(returned_.load(), 1);
    EXPECT_TRUE(stalled.waitClosed());
    EXPECT_EQ(threadCount(), before);
  }
}

TEST_F(HttpServerTest, ShutdownReturnsCleanlyWhenRequestsFinishInTime) {
  start();
  HttpClient busy(port_);
  ASSERT_TRUE(busy.sendRequest("GET", "/block"));
  waitEntered(1);
  auto stopped = std::async(std::launch::async, [this] { return server_->shutdown(Clock::now() + 5s); });
  std::this_thread::sleep_for(100ms);
  openGate();
  EXPECT_TRUE(stopped.get().ok());
  auto r = busy.readResponse();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "released");
}

}  // namespace
}  // namespace parlix::http

namespace parlix::http {
namespace {

// A client that holds the only slot without moving: one that never reads a
// large answer, or one that trickles its body. The connection waiting
// behind it is served once the stuck answer is given up (sendStallTimeout)
// or the crawling request is closed to make room (slowWindow).
TEST_F(HttpServerTest, AClientThatHoldsItsSlotWithoutMovingGivesItUpToAWaitingOne) {
  struct Case {
    const char* what;
    std::chrono::milliseconds sendStall;
    std::chrono::milliseconds slowWindow;
    std::string attack;  // what the client holding the slot sends, and then it reads nothing
  };
  const Case cases[] = {
      {"an answer the client never reads, given up after the send limit", 300ms, 1h,
       "GET /big HTTP/1.1\r\nHost: x\r\n\r\n"},
      {"an answer the client never reads, closed for a waiting one", 1h, 400ms, "GET /big HTTP/1.1\r\nHost: x\r\n\r\n"},
      {"a body that trickles, closed for a waiting one", 1h, 400ms,
       "POST /upload HTTP/1.1\r\nHost: x\r\nContent-Length: 1000000\r\n\r\nsome bytes"},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ServerOptions options;
    options.limits.maxConnections = 1;
    options.limits.sendStallTimeout = c.sendStall;
    options.limits.slowWindow = c.slowWindow;
    start(options);
    HttpClient holder(port_);
    ASSERT_TRUE(holder.send(c.attack));
    waitEntered(++round);  // the holder is in its request: not an idle connection
    HttpClient waiting(port_);
    auto r = waiting.request("GET", "/echo", {}, {}, 30s);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    (void)server_->shutdown(Clock::now() + 5s);
    EXPECT_TRUE(serving_.get().ok());
    server_.reset();
  }
}

}  // namespace
}  // namespace parlix::http
