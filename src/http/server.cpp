#include "http/server.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <vector>

#include "http/connection.h"
#include "http/eviction.h"
#include "http/transfer_meter.h"
#include "platform/log.h"
#include "platform/worker_threads.h"

namespace parlix::http {
namespace {

struct Conn {
  Conn(Socket s, std::chrono::milliseconds slowWindow) : socket(std::move(s)), meter(slowWindow) {}
  Socket socket;
  bool active = false;                     // between a complete request header and the end of its answer
  bool evicted = false;                    // closed to make room for a waiting connection
  Clock::time_point since = Clock::now();  // when its request began, or it last began to wait for one
  TransferMeter meter;                     // the current request's pace
};

// How often the accept loop looks again while every slot is taken.
constexpr auto kFullRecheck = std::chrono::milliseconds(100);

// Accept failures that pass when resources free up again.
bool temporaryAcceptError(const Error& e) {
  for (int code : {EMFILE, ENFILE, ENOBUFS, ENOMEM, ECONNABORTED, EPROTO, EPERM}) {
    if (e.is(std::error_code(code, std::generic_category()))) return true;
  }
  return false;
}

}  // namespace

// Owned by the server object; its accept loop and its connection threads use
// it until shutdown has joined them.
struct HttpServer::State {
  State(Listener l, Handler h, ServerOptions o) : listener(std::move(l)), handler(std::move(h)), options(o) {}

  Listener listener;
  const Handler handler;
  const ServerOptions options;

  std::mutex mu;  // guards everything below
  std::condition_variable cv;
  bool closed = false;
  bool serving = false;
  std::unordered_set<Conn*> conns;
  // One per open connection, reused across connections. Declared last, so
  // that its threads are joined before the rest of the state goes away.
  WorkerThreads threads;
};

namespace {

class Hooks final : public ConnectionHooks {
 public:
  Hooks(HttpServer::State& st, Conn& c) : st_(st), c_(c) {}
  bool beginRequest() override {
    std::lock_guard lock(st_.mu);
    if (st_.closed || c_.evicted) return false;
    c_.active = true;
    c_.since = Clock::now();
    c_.meter.reset();
    return true;
  }
  bool endRequest() override {
    std::lock_guard lock(st_.mu);
    c_.active = false;
    c_.since = Clock::now();
    st_.cv.notify_all();  // a full accept loop may make room by closing this one
    return !st_.closed && !c_.evicted;
  }
  bool stopping() override {
    std::lock_guard lock(st_.mu);
    return st_.closed;
  }
  void waitingOnPeer(bool waiting) override { c_.meter.setWaitingOnPeer(waiting); }
  void moved(size_t bytes) override { c_.meter.moved(bytes); }

 private:
  HttpServer::State& st_;
  Conn& c_;
};

// The served connection to close for a waiting one (eviction.h), or nullptr
// when every one is moving.
Conn* evictionCandidate(HttpServer::State& st) {
  std::vector<Conn*> conns;
  std::vector<ConnectionActivity> activity;
  const auto now = Clock::now();
  for (Conn* c : st.conns) {
    if (c->evicted) continue;
    conns.push_back(c);
    activity.push_back({c->active, c->meter.waitingOnPeer(), c->since, c->meter.recentBytes(now)});
  }
  const ServerLimits& limits = st.options.limits;
  auto chosen = chooseEviction(activity, now, limits.slowWindow, limits.minTransferRate);
  if (!chosen) return nullptr;
  Conn* c = conns[*chosen];
  if (c->active) {
    logf("http: closing the connection of {}, which moved {} bytes in {}s, to make room for a waiting one",
         c->socket.peerAddress(), activity[*chosen].recentBytes,
         std::chrono::duration_cast<std::chrono::seconds>(limits.slowWindow).count());
  }
  return c;
}

// Returns once fewer than maxConnections connections are served (true) or
// the server is stopping (false). While every slot is taken and a connection
// waits in the listen queue, a served connection is closed to
// make room for it.
bool waitForRoom(HttpServer::State& st) {
  const size_t cap = std::max<size_t>(st.options.limits.maxConnections, 1);
  std::unique_lock lock(st.mu);
  for (;;) {
    if (st.closed) return false;
    if (st.conns.size() < cap) return true;
    if (std::any_of(st.conns.begin(), st.conns.end(), [](const Conn* c) { return c->evicted; })) {
      st.cv.wait_for(lock, kFullRecheck);  // room is on its way
      continue;
    }
    lock.unlock();
    const bool waiting = st.listener.waitForConnection(kFullRecheck);
    lock.lock();
    if (!waiting || st.closed || st.conns.size() < cap) continue;
    if (Conn* c = evictionCandidate(st)) {
      c->evicted = true;
      c->socket.shutdownBoth();
      continue;
    }
    st.cv.wait_for(lock, kFullRecheck);
  }
}

void runConnection(HttpServer::State& st, Conn& c, Clock::time_point opened) {
  Hooks hooks(st, c);
  serveConnection(c.socket, opened, st.handler, st.options, hooks);
  std::lock_guard lock(st.mu);
  st.conns.erase(&c);
  c.socket.close();
  st.cv.notify_all();
}

}  // namespace

HttpServer::HttpServer(Listener listener, Handler handler, ServerOptions options)
    : state_(std::make_unique<State>(std::move(listener), std::move(handler), options)),
      port_(state_->listener.port()) {}

HttpServer::~HttpServer() { (void)shutdown(Clock::now()); }

Status HttpServer::serve() {
  State* st = state_.get();
  {
    std::lock_guard lock(st->mu);
    if (st->closed || !st->listener.isOpen()) return {};
    st->serving = true;
  }
  auto finish = [&st](Status result) {
    std::lock_guard lock(st->mu);
    st->serving = false;
    st->listener.close();
    st->cv.notify_all();
    return result;
  };
  auto isClosed = [&st] {
    std::lock_guard lock(st->mu);
    return st->closed;
  };
  auto registerConn = [&st](Conn* c) {
    std::lock_guard lock(st->mu);
    if (st->closed) return false;
    st->conns.insert(c);
    return true;
  };
  auto backoff = std::chrono::milliseconds(0);
  for (;;) {
    if (!waitForRoom(*st)) return finish({});
    // The listener is only closed once serving is false, so it can be used
    // here without the lock.
    auto accepted = st->listener.accept();
    if (!accepted) {
      if (isClosed()) return finish({});
      if (!temporaryAcceptError(accepted.error())) return finish(accepted.error());
      if (accepted.error().is(std::errc::connection_aborted)) continue;
      backoff = std::clamp(backoff * 2, std::chrono::milliseconds(5), std::chrono::milliseconds(1000));
      logf("http: Accept error: {}; retrying in {}ms", accepted.error().message(), backoff.count());
      std::this_thread::sleep_for(backoff);
      continue;
    }
    backoff = std::chrono::milliseconds(0);
    auto c = std::make_shared<Conn>(std::move(*accepted), st->options.limits.slowWindow);
    if (!registerConn(c.get())) return finish({});
    try {
      st->threads.run([st, c, opened = Clock::now()] { runConnection(*st, *c, opened); });
    } catch (const std::system_error& e) {
      logf("http: cannot serve a connection: {}", e.what());
      std::lock_guard lock(st->mu);
      st->conns.erase(c.get());
      c->socket.close();
    }
  }
}

Status HttpServer::shutdown(Clock::time_point deadline) {
  State* st = state_.get();
  Status result;
  {
    std::unique_lock lock(st->mu);
    st->closed = true;
    st->cv.notify_all();  // an accept loop waiting for room
    if (st->serving) st->listener.shutdown();
    st->cv.wait(lock, [&] { return !st->serving; });
    st->listener.close();
    for (Conn* c : st->conns) {
      if (!c->active) c->socket.shutdownBoth();
    }
    if (!st->cv.wait_until(lock, deadline, [&] { return st->conns.empty(); })) {
      result = Error(std::string(kDeadlineExceeded));
      // Requests still running are broken off: their reads and writes fail
      // from now on. A socket stays open until its thread closes it, so the
      // descriptor cannot be reused under the thread's feet.
      for (Conn* c : st->conns) c->socket.shutdownBoth();
    }
  }
  // Every connection has ended or has its socket shut down; the threads
  // finish their handlers and end.
  st->threads.stop();
  return result;
}

}  // namespace parlix::http
