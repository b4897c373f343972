/*
 * Exercises the serial work queue: ordering, nested synchronous calls, timers, descriptor watches,
 * destruction from its own thread and work that throws. Results are written by blocks on the
 * queue's thread and read by the test either through a lock-guarded signal or through a
 * synchronous call, which runs behind the work already submitted. That second path doubles as a
 * barrier, so several tests use it to be sure earlier blocks have finished.
 */
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "NelvaCore/Foundation/Deadline.hpp"
#include "NelvaCore/Foundation/FileDescriptor.hpp"
#include "NelvaCore/Foundation/TaskPool.hpp"
#include "NelvaCore/Platform/Network/NetworkQueue.hpp"

namespace nelva {
namespace {

using namespace std::chrono_literals;

// Waits until the predicate holds, checking it under the lock; false after the bound.
class Signal {
 public:
  // The change is made under the same lock the waiter's predicate is checked under, so a waiter
  // cannot miss it between its check and its sleep.
  void notify(const std::function<void()>& change) {
    {
      std::lock_guard guard(lock_);
      change();
    }
    changed_.notify_all();
  }
  bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds bound = 10s) {
    std::unique_lock guard(lock_);
    return changed_.wait_for(guard, bound, done);
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
};

TEST(NetworkQueue, WorkRunsOneAtATimeInSubmissionOrderFromManyThreads) {
  NetworkQueue queue("test.order");
  std::vector<int> order;  // touched on the queue only
  std::atomic<int> running{0};
  std::atomic<bool> overlapped{false};
  std::vector<std::thread> producers;
  for (int producer = 0; producer < 4; ++producer) {
    producers.emplace_back([&, producer] {
      for (int i = 0; i < 250; ++i) {
        // The value encodes its origin: producer 2 at i = 17 submits 2017, which splits again into
        // 2017 / 1000 = 2 and 2017 % 1000 = 17. With i below 250 the ranges of the producers
        // cannot overlap.
        queue.async([&, value = producer * 1000 + i] {
          // A count other than zero on entry means another block was still between its two counter
          // updates.
          if (running.fetch_add(1) != 0) overlapped = true;
          order.push_back(value);
          running.fetch_sub(1);
        });
      }
    });
  }
  for (auto& thread : producers) thread.join();
  // After the joins all 1000 blocks are submitted, so this call runs behind them and copies the
  // finished vector on the queue.
  const std::vector<int> seen = queue.sync([&] { return order; });
  EXPECT_FALSE(overlapped.load());
  ASSERT_EQ(seen.size(), 1000u);
  // Each producer's work keeps its own order.
  std::vector<int> last(4, -1);
  for (int value : seen) {
    const int producer = value / 1000;
    // Only the order within one producer is fixed; the producers may interleave freely. Starting
    // from -1 lets the first value, 0, pass.
    EXPECT_GT(value % 1000, last[producer]);
    last[producer] = value % 1000;
  }
}

TEST(NetworkQueue, SyncOnTheQueueRunsAtOnceAndRethrows) {
  NetworkQueue queue("test.sync");
  const int nested = queue.sync([&] {
    EXPECT_TRUE(queue.isCurrent());
    // The inner call must run in place: waiting behind the outer block, which itself waits for it,
    // would deadlock. It yields 7, and the outer block adds 1.
    return queue.sync([] { return 7; }) + 1;
  });
  EXPECT_EQ(nested, 8);
  EXPECT_FALSE(queue.isCurrent());
  EXPECT_THROW(queue.sync([]() -> int { throw std::runtime_error("from the queue"); }),
               std::runtime_error);
}

TEST(NetworkQueue, TimersFireInDueOrderAndCancelledOnesNever) {
  NetworkQueue queue("test.timers");
  Signal signal;
  std::vector<int> fired;
  // Taken before the timers are set, so that a slow set-up cannot make the 60 ms look shorter.
  const auto started = MonotonicClock::now();
  queue.after(60ms, [&] { signal.notify([&] { fired.push_back(2); }); });
  // 99 is a marker that would show up in the vector if the cancelled timer fired.
  const auto cancelled = queue.after(30ms, [&] { signal.notify([&] { fired.push_back(99); }); });
  queue.after(10ms, [&] { signal.notify([&] { fired.push_back(1); }); });
  queue.cancelTimer(cancelled);
  ASSERT_TRUE(signal.waitUntil([&] { return fired.size() == 2; }));
  EXPECT_GE(MonotonicClock::now() - started, 60ms);
  // An empty synchronous call lets the last timer's block finish, so the vector can be read
  // without the lock.
  queue.sync([] {});
  EXPECT_EQ(fired, (std::vector<int>{1, 2}));
}

TEST(NetworkQueue, WatchedDescriptorsCallTheirHandlerUntilUnwatched) {
  NetworkQueue queue("test.watch");
  UniqueFd event(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  Signal signal;
  int calls = 0;
  queue.watch(event.get(), POLLIN, [&](short revents) {
    std::uint64_t value = 0;
    // Reading resets the eventfd counter to zero, so the descriptor is no longer readable and poll
    // does not report it again for the same write.
    [[maybe_unused]] auto n = ::read(event.get(), &value, sizeof value);
    // This adds the counter's value, not the number of calls: one write of 3 brings the sum to 3.
    signal.notify([&] { calls += (revents & POLLIN) ? static_cast<int>(value) : 0; });
  });
  const std::uint64_t three = 3;
  ASSERT_EQ(::write(event.get(), &three, sizeof three), 8);
  ASSERT_TRUE(signal.waitUntil([&] { return calls == 3; }));
  // Unwatching on the queue means no handler call is in progress when this returns.
  queue.sync([&] { queue.unwatch(event.get()); });
  ASSERT_EQ(::write(event.get(), &three, sizeof three), 8);
  queue.after(50ms, [&] { signal.notify([] {}); });
  // The predicate never holds, so this is a fixed pause of 100 ms. A descriptor still watched
  // would raise the sum to 6 in that time.
  signal.waitUntil([] { return false; }, 100ms);
  EXPECT_EQ(queue.sync([&] { return calls; }), 3);
}

TEST(NetworkQueue, AQueueReleasedByItsOwnWorkIsJoinedLater) {
  auto queue = std::make_shared<NetworkQueue>("test.self");
  Signal signal;
  bool released = false;
  bool ran = false;
  std::weak_ptr<NetworkQueue> weak = queue;
  // The work holds the last reference, so the queue is destroyed on its own thread.
  queue->async([held = queue, &signal, &released, &ran]() mutable {
    // Waits until the test has dropped its own reference; otherwise the reset below might not
    // release the last one.
    signal.waitUntil([&] { return released; });
    held.reset();
    signal.notify([&] { ran = true; });
  });
  queue.reset();
  signal.notify([&] { released = true; });
  ASSERT_TRUE(signal.waitUntil([&] { return ran; }));
  // The thread cannot join itself, so the join is left for later; the shared pool must become idle
  // before the test ends.
  ASSERT_TRUE(TaskPool::shared().waitUntilIdle(deadlineAfter(10)));
  EXPECT_TRUE(weak.expired());
}

TEST(NetworkQueue, WorkThatThrowsIsDroppedAndTheQueueGoesOn) {
  NetworkQueue queue("test.throws");
  queue.async([] { throw std::runtime_error("lost work"); });
  // This block is queued behind the throwing one, so getting 5 back shows that the queue's thread
  // survived the exception.
  EXPECT_EQ(queue.sync([] { return 5; }), 5);
}

}  // namespace
}  // namespace nelva
