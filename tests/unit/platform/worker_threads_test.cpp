#include "platform/worker_threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <set>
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
  EXPECT_EQ(second.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  release.set_value();
}

TEST(WorkerThreads, ReusesAThreadThatFinishedItsTask) {
  WorkerThreads threads;
  auto runOne = [&threads] {
    std::promise<std::thread::id> ran;
    threads.run([&ran] { ran.set_value(std::this_thread::get_id()); });
    return ran.get_future().get();
  };
  // A thread parks once its task is done; a task that comes before that gets
  // a new thread, which parks in turn. Sooner or later, however busy the
  // machine, a task runs on a thread that has run one before.
  std::set<std::thread::id> seen{runOne()};
  bool reused = false;
  for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
       !reused && std::chrono::steady_clock::now() < end;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    reused = !seen.insert(runOne()).second;
  }
  EXPECT_TRUE(reused) << seen.size() << " tasks, each on a new thread";
}

// The object owns its threads: stop and the destructor return only once
// every task has run to its end, whether its thread was new or reused, and
// whatever the others are doing (parked, or not started yet).
TEST(WorkerThreads, StopAndDestructionWaitForEveryTask) {
  struct Case {
    const char* name;
    bool parkOneFirst;  // a thread finished a task and waits for the next
    bool explicitStop;
  };
  for (const Case& c : {Case{"destructor", false, false}, Case{"destructor with a parked thread", true, false},
                        Case{"stop", false, true}, Case{"stop with a parked thread", true, true}}) {
    SCOPED_TRACE(c.name);
    std::atomic<int> done{0};
    auto slowTask = [&done] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      ++done;
    };
    {
      WorkerThreads threads;
      if (c.parkOneFirst) {
        std::promise<void> ran;
        threads.run([&ran] { ran.set_value(); });
        ran.get_future().wait();
      }
      threads.run(slowTask);
      threads.run(slowTask);
      if (c.explicitStop) {
        threads.stop();
        EXPECT_EQ(done, 2);
        // A task started after a stop still runs, and the destructor joins it.
        threads.run(slowTask);
      }
    }
    EXPECT_EQ(done, c.explicitStop ? 3 : 2);
  }
}

}  // namespace
}  // namespace parlix
