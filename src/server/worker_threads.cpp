#include "server/worker_threads.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace parlix {

struct WorkerThreads::State {
  explicit State(std::chrono::milliseconds idle) : idleTime(idle) {}
  const std::chrono::milliseconds idleTime;
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::function<void()>> tasks;  // handed over, not yet picked up
  int idle = 0;                             // threads waiting for a task
  bool closed = false;                      // idle threads end at once
};

namespace {

void workerLoop(const std::shared_ptr<WorkerThreads::State>& st, std::function<void()> task) {
  for (;;) {
    task();
    task = nullptr;
    std::unique_lock lock(st->mu);
    ++st->idle;
    st->cv.wait_for(lock, st->idleTime, [&] { return !st->tasks.empty() || st->closed; });
    --st->idle;
    if (st->tasks.empty()) return;
    task = std::move(st->tasks.front());
    st->tasks.pop_front();
  }
}

}  // namespace

WorkerThreads::WorkerThreads(std::chrono::milliseconds idleTime) : state_(std::make_shared<State>(idleTime)) {}

WorkerThreads::~WorkerThreads() {
  std::lock_guard lock(state_->mu);
  state_->closed = true;
  state_->cv.notify_all();
}

void WorkerThreads::run(std::function<void()> task) {
  {
    std::lock_guard lock(state_->mu);
    // Only hand the task over when an idle thread is free to take it, so a
    // task never waits behind another.
    if (state_->idle > static_cast<int>(state_->tasks.size())) {
      state_->tasks.push_back(std::move(task));
      state_->cv.notify_one();
      return;
    }
  }
  std::thread(workerLoop, state_, std::move(task)).detach();
}

}  // namespace parlix
