#pragma once

// The revision counter of one connection's partial texts: 1, 2, 3, ... within a dictation, back
// to 0 when the next one starts. The backend calls a connection's partial callback from its own
// thread while the connection's task starts sessions, so the value is only touched under the
// counter's own lock.
//
//   auto counter = std::make_shared<OffloadCounter>();
//   counter->reset();                          // a new session
//   std::int64_t revision = counter->next();   // 1 for its first partial text
//
// Thread contract: every member may be called from any thread; nothing blocks beyond the lock.

#include <cstdint>
#include <mutex>

namespace nelva {

class OffloadCounter final {
 public:
  // Adds one and returns the new value.
  std::int64_t next() {
    std::lock_guard guard(lock_);
    return ++value_;
  }
  void reset() {
    std::lock_guard guard(lock_);
    value_ = 0;
  }
  std::int64_t value() const {
    std::lock_guard guard(lock_);
    return value_;
  }

 private:
  mutable std::mutex lock_;
  std::int64_t value_ = 0;
};

}  // namespace nelva
