#pragma once

// Word and dictation counts that stop at the ends of the 64-bit range instead of wrapping: the
// counts come partly from stored JSON, which may hold any value.

#include <cstdint>
#include <limits>

namespace nelva {

inline std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) {
  std::int64_t sum;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  return b > 0 ? std::numeric_limits<std::int64_t>::max()
               : std::numeric_limits<std::int64_t>::min();
}

}  // namespace nelva
