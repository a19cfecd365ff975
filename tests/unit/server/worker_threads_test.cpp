/*
 * Checks that WorkerThreads starts a task without queueing it behind one that is blocked, runs a
 * later task on a thread whose earlier task has finished, and lets a task keep running after the
 * object is destroyed. Shared futures hold tasks back and promises report from them, with
 * ten-second waits so that a hang fails the test instead of stalling it.
 */
#include "server/worker_threads.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace parlix {
namespace {

TEST(WorkerThreads, ATaskNeverWaitsBehindABlockedOne) {
  WorkerThreads threads;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  threads.run([released] { released.wait(); });
  std::promise<void> second;
  threads.run([&second] { second.set_value(); });
  // Had the second task been queued behind the blocked first one, this wait would time out.
  EXPECT_EQ(second.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  // Releasing the first task lets its thread finish before the test ends.
  release.set_value();
}

TEST(WorkerThreads, ReusesAThreadThatFinishedItsTask) {
  WorkerThreads threads;
  std::promise<std::thread::id> first;
  threads.run([&first] { first.set_value(std::this_thread::get_id()); });
  const std::thread::id id = first.get_future().get();
  // Give the thread a moment to park before the next task arrives.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::promise<std::thread::id> second;
  threads.run([&second] { second.set_value(std::this_thread::get_id()); });
  // The same thread id shows that the idle thread took the task instead of a new thread being
  // started.
  EXPECT_EQ(second.get_future().get(), id);
}

TEST(WorkerThreads, TasksMayOutliveTheObject) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> done;
  {
    WorkerThreads threads;
    threads.run([released, &done] {
      released.wait();
      done.set_value();
    });
  }
  // Released only after threads is destroyed, so done can be set only if the task outlived the
  // object.
  release.set_value();
  EXPECT_EQ(done.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

}  // namespace
}  // namespace parlix
