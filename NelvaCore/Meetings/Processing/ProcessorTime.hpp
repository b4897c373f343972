#pragma once

// Elapsed times of a meeting's steps: milliseconds as a floating-point number on the monotonic
// clock (whole seconds times 1000 plus the fraction).

#include <chrono>

namespace nelva::ProcessorTime {

inline double millisecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

}  // namespace nelva::ProcessorTime
