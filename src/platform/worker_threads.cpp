#include "platform/worker_threads.h"

#include <condition_variable>
#include <deque>
#include <list>
#include <mutex>
#include <thread>

namespace parlix {

namespace {

struct Worker {
  std::thread thread;
  bool finished = false;  // set by the thread as its last step, under State::mu
};

}  // namespace

struct WorkerThreads::State {
  explicit State(std::chrono::milliseconds idle) : idleTime(idle) {}
  const std::chrono::milliseconds idleTime;
  std::mutex stopMu;  // held by stop while it joins, so that a second stop waits for the first
  std::mutex mu;      // guards everything below
  std::condition_variable cv;
  std::deque<std::function<void()>> tasks;  // handed over, not yet picked up
  int idle = 0;                             // threads waiting for a task
  bool closed = false;                      // idle threads end at once
  std::list<Worker> workers;                // every thread not joined yet

  // Moves the workers whose thread has ended into out, to be joined outside
  // the lock.
  void takeFinished(std::list<Worker>& out) {
    for (auto it = workers.begin(); it != workers.end();) {
      auto next = std::next(it);
      if (it->finished) out.splice(out.end(), workers, it);
      it = next;
    }
  }
};

namespace {

void joinAll(std::list<Worker>& workers) {
  for (Worker& w : workers) {
    if (w.thread.joinable()) w.thread.join();
  }
}

void workerLoop(WorkerThreads::State* st, Worker* self, std::function<void()> task) {
  for (;;) {
    task();
    task = nullptr;
    std::unique_lock lock(st->mu);
    ++st->idle;
    st->cv.wait_for(lock, st->idleTime, [&] { return !st->tasks.empty() || st->closed; });
    --st->idle;
    if (st->tasks.empty()) {
      // The worker's entry stays in a list until the thread is joined.
      self->finished = true;
      return;
    }
    task = std::move(st->tasks.front());
    st->tasks.pop_front();
  }
}

}  // namespace

WorkerThreads::WorkerThreads(std::chrono::milliseconds idleTime) : state_(std::make_unique<State>(idleTime)) {}

WorkerThreads::~WorkerThreads() { stop(); }

void WorkerThreads::run(std::function<void()> task) {
  std::list<Worker> ended;
  {
    std::lock_guard lock(state_->mu);
    // Only hand the task over when an idle thread is free to take it, so a
    // task never waits behind another.
    if (state_->idle > static_cast<int>(state_->tasks.size())) {
      state_->tasks.push_back(std::move(task));
      state_->cv.notify_one();
      return;
    }
    state_->takeFinished(ended);
    auto it = state_->workers.emplace(state_->workers.end());
    try {
      it->thread = std::thread(workerLoop, state_.get(), &*it, std::move(task));
    } catch (...) {
      state_->workers.erase(it);
      throw;
    }
  }
  // These threads have run their last step; joining them takes no time.
  joinAll(ended);
}

void WorkerThreads::stop() {
  std::lock_guard stopLock(state_->stopMu);
  std::list<Worker> all;
  {
    std::lock_guard lock(state_->mu);
    state_->closed = true;
    state_->cv.notify_all();
    // Entries keep their addresses when moved between lists, so the threads
    // may still mark themselves finished.
    all.splice(all.end(), state_->workers);
  }
  joinAll(all);
}

}  // namespace parlix
