#pragma once

// Holds the calls of a fake until the test lets them through, so that a test can act while a
// call is in flight (another operation of the same actor, a deadline running out, a cancel).
//
//   gate.close();
//   std::jthread call([&] { engine->transcribe(samples, {}); });
//   ASSERT_TRUE(gate.waitForArrivals(1, deadlineAfter(10)));   // the call is held now
//   ...
//   gate.open();

#include <condition_variable>
#include <cstddef>
#include <mutex>

#include "NelvaCore/Foundation/Deadline.hpp"

namespace nelva::testing {

class CallGate {
 public:
  // Later calls of pass() wait until open() (or their deadline).
  void close();
  // Lets every waiting and later call through.
  void open();
  bool isOpen() const;

  // The fake's side: counts the arrival, then waits while the gate is closed. False when the
  // deadline passed first.
  bool pass(Deadline deadline = noDeadline);

  // The test's side: waits until at least `count` calls have reached pass() since the gate was
  // made; false when the deadline passed first.
  bool waitForArrivals(std::size_t count, Deadline deadline);
  std::size_t arrivals() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = true;
  std::size_t arrivals_ = 0;
};

}  // namespace nelva::testing
