#pragma once
// Runs each task on a thread of its own, reusing threads that finished an
// earlier task instead of creating one per task. A thread that finds no new
// task within the idle time ends. The object owns its threads: threads that
// ended are joined when the next task starts, and stop (or the destructor)
// waits for every task still running and joins every thread.

#include <chrono>
#include <functional>
#include <memory>

namespace parlix {

class WorkerThreads {
 public:
  explicit WorkerThreads(std::chrono::milliseconds idleTime = std::chrono::seconds(30));
  // Stops: waits for the tasks still running.
  ~WorkerThreads();
  WorkerThreads(const WorkerThreads&) = delete;
  WorkerThreads& operator=(const WorkerThreads&) = delete;

  // Starts task on an idle thread, or on a new one when none is idle. Throws
  // std::system_error when no thread can be created.
  void run(std::function<void()> task);

  // Ends the idle threads at once, waits for the tasks still running and
  // joins every thread. Threads no longer park after their task from now on;
  // a task started later still runs and is joined by the next stop or the
  // destructor. Never call it from one of the object's own tasks.
  void stop();

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace parlix
