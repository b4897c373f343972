/*
 * Checks the monotonic deadline helpers and the cancellable sleep built around them. Time
 * arithmetic is tested with a fixed instant passed in, so those results do not depend on how fast
 * the test runs. The sleeping tests use the real clock and end either by the deadline or by a stop
 * request, which surfaces as CancellationError.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

#include "NelvaCore/Foundation/Cancellation.hpp"
#include "NelvaCore/Foundation/Deadline.hpp"

namespace nelva {
namespace {

using namespace std::chrono_literals;

TEST(Deadline, AfterASpanCountsFromTheGivenInstant) {
  const Deadline from = MonotonicClock::now();
  struct Case {
    double seconds;
    Deadline expected;
  };
  // Zero, negative and NaN spans give the starting instant, so the deadline is due at once.
  // Infinity and spans too large for the clock's ticks become noDeadline.
  const Case cases[] = {
      {2.0, from + 2s},     {0.25, from + 250ms},
      {0.0, from},          {-1.0, from},
      {std::nan(""), from}, {std::numeric_limits<double>::infinity(), noDeadline},
      {1e300, noDeadline},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seconds);
    EXPECT_EQ(deadlineAfter(c.seconds, from), c.expected);
  }
  // Three seconds from one second before the end would overflow, so the sum stops at noDeadline.
  EXPECT_EQ(deadlineAfter(3.0, noDeadline - 1s), noDeadline) << "no overflow near the clock's end";
}

TEST(Deadline, PassesAtItsInstantAndLeavesNothingAfterwards) {
  const Deadline now = MonotonicClock::now();
  // The instant itself already counts as passed; one nanosecond earlier does not.
  EXPECT_TRUE(hasPassed(now, now));
  EXPECT_TRUE(hasPassed(now - 1ns, now));
  EXPECT_FALSE(hasPassed(now + 1ns, now));
  EXPECT_FALSE(hasPassed(noDeadline));
  EXPECT_EQ(remaining(now + 1500ms, now), MonotonicClock::duration(1500ms));
  // Never negative: a deadline five seconds ago leaves zero.
  EXPECT_EQ(remaining(now - 5s, now), MonotonicClock::duration::zero());
  EXPECT_EQ(remaining(now, now), MonotonicClock::duration::zero());
}

TEST(Deadline, MillisecondsKeepTheirFractions) {
  const Deadline start = MonotonicClock::now();
  EXPECT_DOUBLE_EQ(millisecondsBetween(start, start + 1500us), 1.5);
  EXPECT_DOUBLE_EQ(millisecondsBetween(start, start + 2s), 2000.0);
  EXPECT_DOUBLE_EQ(millisecondsBetween(start, start + 1ns), 1e-6);
  // Keeps its sign when the order is reversed, unlike remaining.
  EXPECT_DOUBLE_EQ(millisecondsBetween(start + 3ms, start), -3.0);
}

TEST(SleepUntil, ReturnsOnceTheDeadlineHasPassed) {
  const Deadline deadline = deadlineAfter(0.02);
  // A default stop_token can never be stopped, so only the deadline ends this sleep.
  sleepUntil(deadline, std::stop_token());
  EXPECT_TRUE(hasPassed(deadline));
}

TEST(SleepUntil, ThrowsCancellationErrorWhenStopIsRequested) {
  std::stop_source already;
  already.request_stop();
  // The deadline is due as well, yet the stop request decides the outcome.
  EXPECT_THROW(sleepUntil(deadlineAfter(0.0), already.get_token()), CancellationError);

  // A sleep without end wakes on the stop request from another thread.
  std::atomic<bool> cancelled = false;
  // jthread passes its own stop token to the lambda. The request below may come before or during
  // the sleep, and both must end in the exception.
  std::jthread sleeper([&](std::stop_token stop) {
    try {
      sleepUntil(noDeadline, stop);
    } catch (const CancellationError&) {
      cancelled = true;
    }
  });
  sleeper.request_stop();
  sleeper.join();
  EXPECT_TRUE(cancelled);
}

TEST(Cancellation, ThrowsOnlyOnceStopIsRequested) {
  std::stop_source source;
  EXPECT_NO_THROW(throwIfCancelled(source.get_token()));
  EXPECT_NO_THROW(throwIfCancelled(std::stop_token()));
  source.request_stop();
  EXPECT_THROW(throwIfCancelled(source.get_token()), CancellationError);
  // The error carries no details, so any two of them are equal.
  EXPECT_EQ(CancellationError(), CancellationError());
  EXPECT_STREQ(CancellationError().what(), "cancelled");
}

}  // namespace
}  // namespace nelva
