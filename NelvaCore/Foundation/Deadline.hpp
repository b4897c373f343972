#pragma once

// Deadlines are instants of the monotonic clock, never durations or wall-clock times: a caller
// works one out once from its budget and hands it down, and each callee derives its own time-out
// from what is left. Durations in reports are milliseconds as double.
//
//   Deadline deadline = deadlineAfter(2.0);               // two seconds from now
//   model.complete(prompt, deadline);
//   double ms = millisecondsBetween(started, MonotonicClock::now());

#include <chrono>
#include <stop_token>

namespace nelva {

using MonotonicClock = std::chrono::steady_clock;
using Deadline = MonotonicClock::time_point;

// A deadline that never passes.
inline constexpr Deadline noDeadline = Deadline::max();

// The instant `seconds` after `from`. Zero, negative and NaN give `from` itself (due at once);
// a span too long for the clock gives noDeadline.
Deadline deadlineAfter(double seconds, Deadline from = MonotonicClock::now());

// Whether the deadline is at or before `now`.
inline bool hasPassed(Deadline deadline, Deadline now = MonotonicClock::now()) {
  return deadline <= now;
}

// What is left until the deadline; zero once it has passed.
MonotonicClock::duration remaining(Deadline deadline, Deadline now = MonotonicClock::now());

// The span from start to end in milliseconds, fractions kept (negative when end is earlier).
inline double millisecondsBetween(Deadline start, Deadline end) {
  return std::chrono::duration<double, std::milli>(end - start).count();
}

// Sleeps until the deadline. Throws CancellationError as soon as stop is requested (also when
// it already was).
void sleepUntil(Deadline deadline, const std::stop_token& stop);

}  // namespace nelva
