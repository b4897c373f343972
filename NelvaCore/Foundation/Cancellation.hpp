#pragma once

// Cancellation is a std::stop_token handed to whatever may wait; a wait that ends because stop
// was requested throws CancellationError. Owned tasks and pool jobs treat a CancellationError
// that leaves their body as a normal end.
//
//   void drain(AsyncStream<int> stream, std::stop_token stop) {
//     while (auto value = stream.next(stop)) use(*value);   // throws CancellationError on stop
//   }

#include <exception>
#include <stop_token>

namespace nelva {

class CancellationError : public std::exception {
 public:
  const char* what() const noexcept override { return "cancelled"; }
  // It has no payload: every cancellation equals every other.
  bool operator==(const CancellationError&) const { return true; }
};

// Throws CancellationError when stop has been requested.
inline void throwIfCancelled(const std::stop_token& stop) {
  if (stop.stop_requested()) throw CancellationError();
}

}  // namespace nelva
