#include "NelvaCore/Dictation/AudioRingBuffer.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace nelva {
namespace {

constexpr double int64Limit = 9223372036854775808.0;  // 2^63, the first value that does not fit

// A sample index from a product the callers keep in range; beyond it, the nearest end of the
// 64-bit range, so that a wild range reads what is held rather than misbehaving.
std::int64_t clampedIndex(double value) {
  if (value >= int64Limit) return std::numeric_limits<std::int64_t>::max();
  if (value <= -int64Limit) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(value);
}

}  // namespace

AudioRingBuffer::AudioRingBuffer(std::int64_t capacity) : capacity_(capacity) {
  if (capacity < 1) throw std::invalid_argument("an audio ring holds at least one sample");
  storage_.resize(static_cast<std::size_t>(capacity));
}

AudioRingBuffer AudioRingBuffer::forDuration(double seconds, double rate) {
  const double product = seconds * rate;
  if (!std::isfinite(product) || product >= int64Limit || product <= -int64Limit) {
    throw std::invalid_argument("an audio ring's duration times its rate must fit a 64-bit count");
  }
  return AudioRingBuffer(std::max<std::int64_t>(1, static_cast<std::int64_t>(product)));
}

void AudioRingBuffer::append(std::span<const float> samples) {
  const auto count = static_cast<std::int64_t>(samples.size());
  // Only the last `capacity` samples survive; skipping the rest keeps the same positions, since
  // every sample lands at its absolute index mod capacity.
  const std::int64_t skipped = std::max<std::int64_t>(0, count - capacity_);
  std::int64_t index = totalWritten_ + skipped;
  std::int64_t from = skipped;
  while (from < count) {
    const std::int64_t position = index % capacity_;
    const std::int64_t run = std::min(count - from, capacity_ - position);
    std::copy_n(samples.data() + from, run, storage_.data() + position);
    from += run;
    index += run;
  }
  totalWritten_ += count;
}

std::vector<float> AudioRingBuffer::read(std::int64_t start, std::int64_t count) const {
  if (count < 0) return {};
  // start + count, where a sum too large for 64 bits lies past the newest sample anyway.
  const std::int64_t end = start > 0 && count > std::numeric_limits<std::int64_t>::max() - start
                               ? std::numeric_limits<std::int64_t>::max()
                               : start + count;
  return readSpan(start, end);
}

std::vector<float> AudioRingBuffer::samples(AudioRange range, double rate) const {
  const double first = std::floor(range.start * rate);
  const double last = std::ceil(range.end * rate);
  if (std::isnan(first) || std::isnan(last)) return {};
  // The same as read(first, max(0, last − first)), without forming a difference that may not fit.
  return readSpan(clampedIndex(first), clampedIndex(last));
}

std::vector<float> AudioRingBuffer::readSpan(std::int64_t begin, std::int64_t end) const {
  const std::int64_t lo = std::max({begin, totalWritten_ - capacity_, std::int64_t{0}});
  const std::int64_t hi = std::min(totalWritten_, end);
  if (lo >= hi) return {};
  std::vector<float> result;
  result.reserve(static_cast<std::size_t>(hi - lo));
  std::int64_t index = lo;
  while (index < hi) {
    const std::int64_t position = index % capacity_;
    const std::int64_t run = std::min(hi - index, capacity_ - position);
    result.insert(result.end(), storage_.begin() + position, storage_.begin() + position + run);
    index += run;
  }
  return result;
}

std::int64_t AudioRingBuffer::oldestAvailable() const {
  return std::max<std::int64_t>(0, totalWritten_ - capacity_);
}

}  // namespace nelva
