#include "NelvaCore/Foundation/Deadline.hpp"

#include <cmath>
#include <condition_variable>
#include <mutex>

#include "NelvaCore/Foundation/Cancellation.hpp"

namespace nelva {

Deadline deadlineAfter(double seconds, Deadline from) {
  if (!(seconds > 0)) return from;
  using Ticks = MonotonicClock::duration;
  const double ticks = std::chrono::duration<double>(seconds) / Ticks(1);
  // Leave a margin below the clock's end so that rounding the double can never overflow it.
  const double room = static_cast<double>((noDeadline - from).count()) - 1e9;
  if (!std::isfinite(ticks) || ticks >= room) return noDeadline;
  return from + Ticks(static_cast<Ticks::rep>(ticks));
}

MonotonicClock::duration remaining(Deadline deadline, Deadline now) {
  if (deadline <= now) return MonotonicClock::duration::zero();
  return deadline - now;
}

void sleepUntil(Deadline deadline, const std::stop_token& stop) {
  throwIfCancelled(stop);
  // Nothing ever notifies this variable: the wait ends at the deadline or through the stop
  // callback that condition_variable_any installs for the token.
  std::mutex mutex;
  std::condition_variable_any wake;
  std::unique_lock lock(mutex);
  if (deadline == noDeadline) {
    wake.wait(lock, stop, [] { return false; });
  } else {
    wake.wait_until(lock, stop, deadline, [] { return false; });
  }
  throwIfCancelled(stop);
}

}  // namespace nelva
