/*
 * Blocks callers on one condition variable that serves both sides: held calls wait for the gate to
 * open, and the test waits for the arrival count to rise.
 */
#include "tests/Support/CallGate.hpp"

namespace nelva::testing {

void CallGate::close() {
  std::lock_guard lock(mutex_);
  open_ = false;
}

void CallGate::open() {
  {
    std::lock_guard lock(mutex_);
    open_ = true;
  }
  changed_.notify_all();
}

bool CallGate::isOpen() const {
  std::lock_guard lock(mutex_);
  return open_;
}

bool CallGate::pass(Deadline deadline) {
  std::unique_lock lock(mutex_);
  ++arrivals_;
  // Wakes waitForArrivals() before this call starts to wait; without it the test would sleep until
  // its deadline.
  changed_.notify_all();
  if (deadline == noDeadline) {
    changed_.wait(lock, [this] { return open_; });
    return true;
  }
  return changed_.wait_until(lock, deadline, [this] { return open_; });
}

bool CallGate::waitForArrivals(std::size_t count, Deadline deadline) {
  std::unique_lock lock(mutex_);
  return changed_.wait_until(lock, deadline, [&] { return arrivals_ >= count; });
}

std::size_t CallGate::arrivals() const {
  std::lock_guard lock(mutex_);
  return arrivals_;
}

}  // namespace nelva::testing
