// The serial queue: order, no overlap, sync results and errors, delayed jobs, and a queue whose
// owner goes away while jobs and timers are pending.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "NelvaCore/Foundation/Deadline.hpp"
#include "NelvaCore/Foundation/SerialQueue.hpp"
#include "NelvaCore/Foundation/TaskPool.hpp"
#include "tests/Support/StreamRecorder.hpp"

namespace nelva {
namespace {

using namespace std::chrono_literals;
using testing::testDeadline;

TEST(SerialQueue, RunsJobsOneAtATimeInOrder) {
  SerialQueue queue("test.order");
  std::vector<int> order;
  // Counts the jobs that are between their first and last line. fetch_add returns the value from
  // before the addition, so anything but 0 means another job was still inside.
  std::atomic<int> inside = 0;
  std::atomic<bool> overlapped = false;
  std::vector<std::jthread> submitters;
  // One submitter per range, so that order within each is fixed.
  for (int t = 0; t < 3; ++t) {
    submitters.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        queue.async([&, value = t * 1000 + i] {
          if (inside.fetch_add(1) != 0) overlapped = true;
          order.push_back(value);
          inside.fetch_sub(1);
        });
      }
    });
  }
  // Clearing the vector joins the three threads, so all 600 async calls have been made by now. The
  // sync job below therefore queues behind them and copies the complete vector, on the queue that
  // wrote it.
  submitters.clear();
  const auto seen = queue.sync([&] { return order; });
  EXPECT_FALSE(overlapped);
  ASSERT_EQ(seen.size(), 600u);
  // Value 1005 is job 5 of submitter 1: dividing by 1000 gives the submitter, the remainder its
  // index. Starting at -1 lets index 0 pass. How the submitters interleave is left open.
  int last[3] = {-1, -1, -1};
  for (int value : seen) {
    const int t = value / 1000;
    EXPECT_GT(value % 1000, last[t]);
    last[t] = value % 1000;
  }
}

TEST(SerialQueue, SyncReturnsTheResultOrRethrows) {
  SerialQueue queue("test.sync");
  EXPECT_EQ(queue.sync([] { return 42; }), 42);
  EXPECT_THROW(queue.sync([]() -> int { throw std::runtime_error("no"); }), std::runtime_error);
  bool ran = false;
  queue.sync([&] { ran = true; });
  EXPECT_TRUE(ran);
}

TEST(SerialQueue, SyncFromItsOwnJobIsRefusedInsteadOfWaitingForever) {
  SerialQueue queue("test.nested");
  EXPECT_FALSE(queue.isCurrent());
  const bool refused = queue.sync([&] {
    EXPECT_TRUE(queue.isCurrent());
    try {
      // The outer job occupies the queue until it returns, and the inner one could start only
      // after that, so waiting here would never end.
      queue.sync([] {});
    } catch (const std::logic_error&) {
      return true;
    }
    return false;
  });
  EXPECT_TRUE(refused);
}

TEST(SerialQueue, DelayedJobsWaitTheirDelay) {
  SerialQueue queue("test.after");
  // Read before the job is queued, so that the measured span covers the whole delay.
  const auto queued = MonotonicClock::now();
  std::atomic<bool> ran = false;
  // Not atomic: the job writes it before setting ran, and the test reads it only after seeing ran
  // true.
  MonotonicClock::time_point at;
  queue.asyncAfter(50ms, [&] {
    at = MonotonicClock::now();
    ran = true;
  });
  queue.asyncAfter(-1s, [] {});
  ASSERT_TRUE(TaskPool::shared().waitUntilIdle(testDeadline()));
  ASSERT_TRUE(ran);
  EXPECT_GE(at - queued, 50ms);
}

TEST(SerialQueue, DestroyingTheQueueDropsWhatHasNotStarted) {
  std::atomic<bool> ran = false;
  {
    SerialQueue queue("test.dropped");
    queue.asyncAfter(30s, [&] { ran = true; });
  }
  // The timer ends at once with its queue rather than after its 30 s.
  ASSERT_TRUE(TaskPool::shared().waitUntilIdle(deadlineAfter(10)));
  EXPECT_FALSE(ran);
}

TEST(SerialQueue, AJobMayDestroyItsOwnQueue) {
  struct Owner {
    SerialQueue queue{"test.owner"};
  };
  auto owner = std::make_shared<Owner>();
  std::atomic<int> after = 0;
  // Holds the first job back until the second is queued. Without it, the first could reset owner
  // while this thread still reaches through it.
  std::latch queued(1);
  owner->queue.async([&] {
    queued.wait();
    // This is the only shared_ptr to the Owner, so the reset destroys the queue from inside its
    // own running job.
    owner.reset();
  });
  owner->queue.async([&] { ++after; });  // dropped with the queue
  queued.count_down();
  ASSERT_TRUE(TaskPool::shared().waitUntilIdle(testDeadline()));
  EXPECT_EQ(owner, nullptr);
  EXPECT_EQ(after, 0);
}

}  // namespace
}  // namespace nelva
