#pragma once

// The most recent stretch of a dictation's 16 kHz mono audio in a fixed circular store, read back
// by absolute sample index (every sample appended since the last reset has one, even after the
// ring wrapped) or by a time range. Reads are clamped to what the ring still holds.
//
//   auto ring = AudioRingBuffer::forDuration(30 * 60, 16000);
//   ring.append(samples);
//   auto sentence = ring.samples(AudioRange{.start = 1.2, .end = 3.4}, 16000);
//   auto tail = ring.read(ring.totalWritten() - 320, 320);
//
// A plain value with no locking: callers that share one between threads guard it themselves.
// The store is allocated once, at construction; appends and resets never allocate. It is not
// filled: reads only ever reach samples that were appended, so a ring sized for a long dictation
// (the pipeline's holds 30 minutes, 115 MB) takes resident memory only as audio reaches it, not
// while the program waits for its first word.

#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "NelvaCore/Dictation/DictationTypes.hpp"

namespace nelva {

class AudioRingBuffer {
 public:
  // The library's fixed sample rate, which duration() counts in.
  static constexpr double sampleRate = 16000;

  // An empty ring. Throws std::invalid_argument for a capacity below 1.
  explicit AudioRingBuffer(std::int64_t capacity);
  // A ring of max(1, Int(seconds × rate)) samples, the product truncated toward zero. Throws
  // std::invalid_argument when the product is not finite or does not fit a 64-bit integer.
  static AudioRingBuffer forDuration(double seconds, double rate);

  // Forgets what was appended: totalWritten becomes 0; the store is left as it is.
  void reset() { totalWritten_ = 0; }
  // Appends in order, overwriting the oldest samples; more than capacity at once leaves the last
  // capacity of them.
  void append(std::span<const float> samples);

  // The held samples with absolute indices in [start, start + count), in order: cut at the front
  // where the ring has overwritten them, at the end where nothing was appended yet; empty for a
  // negative count or a start at or beyond totalWritten.
  std::vector<float> read(std::int64_t start, std::int64_t count) const;
  // The held samples covering the range: from Int(floor(start × rate)) to Int(ceil(end × rate)).
  // A range that ends before it starts gives nothing.
  std::vector<float> samples(AudioRange range, double rate) const;

  std::int64_t capacity() const { return capacity_; }
  std::int64_t totalWritten() const { return totalWritten_; }
  std::int64_t oldestAvailable() const;
  // totalWritten ÷ 16000, whatever rate reads use.
  double duration() const { return double(totalWritten_) / sampleRate; }

 private:
  // The held samples with absolute indices in [begin, end).
  std::vector<float> readSpan(std::int64_t begin, std::int64_t end) const;

  std::int64_t capacity_;
  std::unique_ptr<float[]> storage_;
  std::int64_t totalWritten_ = 0;
};

}  // namespace nelva
