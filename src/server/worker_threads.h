#pragma once
// Runs each task on a thread of its own, reusing threads that finished an
// earlier task instead of creating one per task. A thread that finds no new
// task within the idle time ends. Threads are detached and keep the shared
// state alive, so tasks may outlive the object that started them.

#include <chrono>
#include <functional>
#include <memory>

namespace parlix {

class WorkerThreads {
 public:
  explicit WorkerThreads(std::chrono::milliseconds idleTime = std::chrono::seconds(30));
  ~WorkerThreads();
  WorkerThreads(const WorkerThreads&) = delete;
  WorkerThreads& operator=(const WorkerThreads&) = delete;

  // Starts task on an idle thread, or on a new one when none is idle. Throws
  // std::system_error when no thread can be created.
  void run(std::function<void()> task);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace parlix
