// The audio ring: absolute indices that survive wrapping, clamped reads, time ranges and resets,
// and a store that takes memory only as appends reach it.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <limits>
#include <numeric>
#include <stdexcept>
#include <string>
#include <vector>

#include "NelvaCore/Dictation/AudioRingBuffer.hpp"

namespace nelva {
namespace {

using Samples = std::vector<float>;

// A ring of capacity 4 that was given 1 to 6: it holds 3, 4, 5, 6 at indices 2 to 5.
AudioRingBuffer wrappedRing() {
  AudioRingBuffer ring(4);
  ring.append(Samples{1, 2, 3, 4, 5, 6});
  return ring;
}

TEST(AudioRingBuffer, ReadsAreClampedToWhatIsHeld) {
  const auto ring = wrappedRing();
  EXPECT_EQ(ring.oldestAvailable(), 2);
  EXPECT_EQ(ring.totalWritten(), 6);
  struct Case {
    std::int64_t start;
    std::int64_t count;
    Samples expected;
  };
  const Case cases[] = {
      {0, 10, {3, 4, 5, 6}},  // cut at the front, never more than capacity
      {5, 1, {6}},
      {6, 1, {}},  // nothing appended there yet
      {3, 2, {4, 5}},
      {1, 2, {3}},  // index 1 was overwritten
      {2, 0, {}},
      {2, -3, {}},
      {-100, 103, {3}},
      {4, std::numeric_limits<std::int64_t>::max(), {5, 6}},
      {std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max(), {}},
      {std::numeric_limits<std::int64_t>::max(), 1, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "start " << c.start << " count " << c.count);
    EXPECT_EQ(ring.read(c.start, c.count), c.expected);
  }
}

TEST(AudioRingBuffer, AppendsInPiecesWrapLikeOneAppend) {
  // Appends of every size across the wrap point leave the same last samples as one append.
  Samples all(23);
  std::iota(all.begin(), all.end(), 1.0f);
  for (std::size_t piece = 1; piece <= 9; ++piece) {
    SCOPED_TRACE(::testing::Message() << "pieces of " << piece);
    AudioRingBuffer ring(7);
    for (std::size_t at = 0; at < all.size(); at += piece) {
      const auto end = std::min(all.size(), at + piece);
      ring.append(std::span<const float>(all.data() + at, end - at));
    }
    EXPECT_EQ(ring.read(0, 100), Samples(all.end() - 7, all.end()));
    EXPECT_EQ(ring.read(20, 2), (Samples{21, 22}));
  }
}

TEST(AudioRingBuffer, AnAppendLongerThanTheRingKeepsItsEnd) {
  AudioRingBuffer ring(3);
  ring.append(Samples{9});
  ring.append(Samples{1, 2, 3, 4, 5, 6, 7});
  EXPECT_EQ(ring.totalWritten(), 8);
  EXPECT_EQ(ring.read(0, 8), (Samples{5, 6, 7}));
  EXPECT_EQ(ring.read(5, 1), (Samples{5}));  // index 0 held the 9
}

TEST(AudioRingBuffer, ResetHidesTheOldSamples) {
  auto ring = wrappedRing();
  ring.reset();
  EXPECT_EQ(ring.totalWritten(), 0);
  EXPECT_EQ(ring.oldestAvailable(), 0);
  EXPECT_TRUE(ring.read(0, 4).empty());
  ring.append(Samples{7});
  EXPECT_EQ(ring.read(0, 4), (Samples{7}));
  EXPECT_TRUE(ring.read(1, 3).empty());
}

TEST(AudioRingBuffer, TimeRangesFloorTheStartAndCeilTheEnd) {
  AudioRingBuffer ring(64000);
  Samples ramp(32000);
  std::iota(ramp.begin(), ramp.end(), 0.0f);
  ring.append(ramp);
  struct Case {
    AudioRange range;
    std::int64_t first;
    std::size_t size;
  };
  const Case cases[] = {
      {{0.00001, 0.00002}, 0, 1},  // floor 0.16 = 0, ceil 0.32 = 1
      {{1.0, 1.5}, 16000, 8000},  {{0.5, 0.50001}, 8000, 1},
      {{1.9999, 5.0}, 31998, 2},  // runs past the newest sample
      {{-1.0, 0.0001}, 0, 2},     // starts before the stream
      {{1.0, 0.5}, 0, 0},         // ends before it starts
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.range.start << " to " << c.range.end);
    const auto got = ring.samples(c.range, 16000);
    ASSERT_EQ(got.size(), c.size);
    if (!got.empty()) {
      EXPECT_EQ(got.front(), float(c.first));
    }
  }
}

TEST(AudioRingBuffer, RangesBeyondAnyIndexReadNothingOrTheWholeRing) {
  const auto ring = wrappedRing();
  EXPECT_TRUE(ring.samples({1e30, 2e30}, 16000).empty());
  EXPECT_EQ(ring.samples({-1e30, 1e30}, 16000), (Samples{3, 4, 5, 6}));
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_TRUE(ring.samples({nan, 1}, 16000).empty());
}

TEST(AudioRingBuffer, DurationCountsAtTheLibraryRate) {
  AudioRingBuffer small(10);
  small.append(Samples(24000, 0.5f));
  EXPECT_DOUBLE_EQ(small.duration(), 1.5);
  EXPECT_TRUE(small.read(0, 100).empty());
  EXPECT_EQ(small.read(23990, 100).size(), 10u);
}

TEST(AudioRingBuffer, ForDurationTruncatesAndKeepsOneSample) {
  EXPECT_EQ(AudioRingBuffer::forDuration(0, 16000).capacity(), 1);
  EXPECT_EQ(AudioRingBuffer::forDuration(0.5, 16000).capacity(), 8000);
  EXPECT_EQ(AudioRingBuffer::forDuration(0.00009, 16000).capacity(), 1);  // 1.44 truncated
  EXPECT_EQ(AudioRingBuffer::forDuration(1.99999, 1).capacity(), 1);
  EXPECT_EQ(AudioRingBuffer::forDuration(-3, 16000).capacity(), 1);
}

TEST(AudioRingBuffer, RefusesCapacitiesItCannotHold) {
  EXPECT_THROW(AudioRingBuffer(0), std::invalid_argument);
  EXPECT_THROW(AudioRingBuffer(-5), std::invalid_argument);
  EXPECT_THROW(AudioRingBuffer::forDuration(std::numeric_limits<double>::infinity(), 16000),
               std::invalid_argument);
  EXPECT_THROW(AudioRingBuffer::forDuration(std::numeric_limits<double>::quiet_NaN(), 16000),
               std::invalid_argument);
  EXPECT_THROW(AudioRingBuffer::forDuration(1e300, 16000), std::invalid_argument);
}

// This process's resident memory in MB, from /proc.
double residentMB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmRSS:"))
      return double(std::strtol(line.c_str() + 6, nullptr, 10)) / 1024;
  }
  return 0;
}

// The pipeline's ring holds 30 minutes (115 MB); a program that waits for its first word, or
// dictates a sentence, must not pay for all of it.
TEST(AudioRingBuffer, ALongRingTakesMemoryOnlyAsAudioReachesIt) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's allocator says nothing about resident memory";
#endif
  const double before = residentMB();
  ASSERT_GT(before, 0);
  AudioRingBuffer ring = AudioRingBuffer::forDuration(30 * 60, 16000);
  EXPECT_LT(residentMB() - before, 10) << "an empty 30-minute ring";
  Samples sentence(10 * 16000);
  std::iota(sentence.begin(), sentence.end(), 0.0f);
  ring.append(sentence);
  EXPECT_EQ(ring.read(0, ring.totalWritten()), sentence);
  // Ten seconds of samples are 0.6 MB, read back once more into a copy.
  EXPECT_LT(residentMB() - before, 10) << "a ring holding ten seconds";
}

}  // namespace
}  // namespace nelva
