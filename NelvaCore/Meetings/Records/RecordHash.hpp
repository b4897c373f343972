#pragma once

// Hash mixing for the hashable parts of a meeting record: every field that equality compares goes
// in, absent optionals apart from every present value.

#include <cstddef>
#include <functional>
#include <optional>

namespace nelva {

class RecordHash {
 public:
  template <class T>
  RecordHash& add(const T& value) {
    mix(std::hash<T>{}(value));
    return *this;
  }
  template <class T>
  RecordHash& add(const std::optional<T>& value) {
    mix(value ? std::hash<T>{}(*value) + 1 : 0);
    return *this;
  }
  std::size_t value() const { return seed_; }

 private:
  void mix(std::size_t value) {
    seed_ ^= value + 0x9e3779b97f4a7c15ULL + (seed_ << 6) + (seed_ >> 2);
  }
  std::size_t seed_ = 0;
};

}  // namespace nelva
