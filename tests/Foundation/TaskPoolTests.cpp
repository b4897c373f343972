/*
 * Exercises the thread pool from submission to destruction. Jobs are held at known points by
 * latches and a gate, so the tests can observe a busy, full or dying pool without guessing at
 * timing. Most results are read after waitUntilIdle has returned true; the last two tests instead
 * let the pool's destructor do the waiting. The variables that jobs capture by reference must
 * outlive those jobs.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <latch>
#include <memory>
#include <optional>

#include "NelvaCore/Foundation/Cancellation.hpp"
#include "NelvaCore/Foundation/Deadline.hpp"
#include "NelvaCore/Foundation/TaskPool.hpp"
#include "tests/Support/CallGate.hpp"
#include "tests/Support/StreamRecorder.hpp"

namespace nelva {
namespace {

using testing::CallGate;
using testing::testDeadline;

TEST(TaskPool, TheSharedPoolIsOneInstance) { EXPECT_EQ(&TaskPool::shared(), &TaskPool::shared()); }

TEST(TaskPool, RunsEveryJobSubmittedFromManyThreads) {
  TaskPool pool;
  std::atomic<int> ran = 0;
  {
    // The threads are joined at the end of this block, so all 4 * 250 submissions are made before
    // the wait for idle begins.
    std::vector<std::jthread> submitters;
    for (int t = 0; t < 4; ++t) {
      submitters.emplace_back([&] {
        for (int i = 0; i < 250; ++i) pool.submit([&] { ++ran; });
      });
    }
  }
  ASSERT_TRUE(pool.waitUntilIdle(testDeadline()));
  EXPECT_EQ(ran, 1000);
}

TEST(TaskPool, JobsThatSubmitFollowUpsKeepThePoolBusyUntilAllRan) {
  TaskPool pool;
  std::atomic<int> ran = 0;
  // Each link submits the next while it is still running, so the pool has no idle moment in
  // between. Counting left from 99 down to 0 gives 100 runs.
  std::function<void(int)> chain = [&](int left) {
    ++ran;
    if (left > 0) pool.submit([&chain, left] { chain(left - 1); });
  };
  pool.submit([&] { chain(99); });
  ASSERT_TRUE(pool.waitUntilIdle(testDeadline()));
  EXPECT_EQ(ran, 100);
}

TEST(TaskPool, AJobMayWaitForWorkSubmittedAfterIt) {
  TaskPool pool;
  std::latch later(1);
  std::atomic<bool> firstDone = false;
  pool.submit([&] {
    // Blocks its thread until the second job runs, so the pool must give that job another thread.
    later.wait();
    firstDone = true;
  });
  pool.submit([&] { later.count_down(); });
  ASSERT_TRUE(pool.waitUntilIdle(testDeadline()));
  EXPECT_TRUE(firstDone);
}

TEST(TaskPool, WaitUntilIdleGivesUpAtItsDeadline) {
  TaskPool pool;
  CallGate gate;
  gate.close();
  pool.submit([&] { gate.pass(testDeadline()); });
  // Makes sure the job is held at the gate before the short wait, which then has to time out.
  ASSERT_TRUE(gate.waitForArrivals(1, testDeadline()));
  EXPECT_FALSE(pool.waitUntilIdle(deadlineAfter(0.05)));
  gate.open();
  EXPECT_TRUE(pool.waitUntilIdle(testDeadline()));
}

TEST(TaskPool, TakesMoveOnlyJobsAndJobsThatWantAStopToken) {
  TaskPool pool;
  std::atomic<int> value = 0;
  auto owned = std::make_unique<int>(5);
  // The captured unique_ptr makes this lambda impossible to copy, so the pool has to move it.
  pool.submit([owned = std::move(owned), &value] { value += *owned; });
  pool.submit([&](std::stop_token stop) {
    if (!stop.stop_requested()) value += 1;
  });
  ASSERT_TRUE(pool.waitUntilIdle(testDeadline()));
  EXPECT_EQ(value, 6);
}

TEST(TaskPool, NeverGrowsPastItsLimit) {
  TaskPool pool(2);
  CallGate gate;
  gate.close();
  std::atomic<int> ran = 0;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(pool.submit([&] {
      gate.pass(testDeadline());
      ++ran;
    }));
  }
  // Two arrivals mean both threads are blocked at the closed gate, so the third job has nowhere to
  // run.
  ASSERT_TRUE(gate.waitForArrivals(2, testDeadline()));
  EXPECT_EQ(pool.threadCount(), 2u);
  EXPECT_EQ(gate.arrivals(), 2u) << "the third job must wait for a free thread";
  gate.open();
  ASSERT_TRUE(pool.waitUntilIdle(testDeadline()));
  EXPECT_EQ(ran, 3);
}

TEST(TaskPool, DestroyingItStopsRunningJobsAndDropsQueuedOnes) {
  std::atomic<bool> cancelled = false;
  std::atomic<bool> queuedRan = false;
  std::latch started(1);
  {
    // With a single thread, the second job stays queued behind the first, which sleeps until it is
    // told to stop.
    TaskPool pool(1);
    pool.submit([&](std::stop_token stop) {
      started.count_down();
      try {
        sleepUntil(noDeadline, stop);
      } catch (const CancellationError&) {
        cancelled = true;
        throw;
      }
    });
    pool.submit([&] { queuedRan = true; });
    // A first job that had not started yet would be dropped like the second, and cancelled would
    // stay false.
    started.wait();
  }
  EXPECT_TRUE(cancelled);
  EXPECT_FALSE(queuedRan);
}

TEST(TaskPool, SubmittingToAPoolBeingDestroyedDropsTheJob) {
  std::atomic<bool> lateRan = false;
  // Starts as the opposite of the expected result, so a submit that is never reached fails the
  // test.
  std::atomic<bool> lateAccepted = true;
  std::latch started(1);
  {
    TaskPool pool;
    pool.submit([&](std::stop_token stop) {
      started.count_down();
      try {
        sleepUntil(noDeadline, stop);
      } catch (const CancellationError&) {
        // Runs while the destructor is stopping the pool: submit must return false and never run
        // the job.
        lateAccepted = pool.submit([&] { lateRan = true; });
        throw;
      }
    });
    started.wait();
  }
  EXPECT_FALSE(lateAccepted);
  EXPECT_FALSE(lateRan);
}

}  // namespace
}  // namespace nelva
