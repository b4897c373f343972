#include <gtest/gtest.h>

#include <initializer_list>
#include <utility>
#include <vector>

#include "NelvaCore/Meetings/Capture/SpeechRegions.hpp"

namespace nelva {
namespace {

using Range = SpeechRegions::Range;

// The settings of the examples: threshold 0.01, pauses of 0.8 s, speech of 0.3 s, utterances of
// 25 s, padding 0.4 s, split ends unpadded.
SpeechRegions standard() {
  return SpeechRegions{.threshold = 0.01f,
                       .minPause = 0.8,
                       .minSpeech = 0.3,
                       .maxUtterance = 25,
                       .padding = 0.4,
                       .padSplits = false};
}

std::size_t at(double seconds) { return static_cast<std::size_t>(seconds * 16000 + 0.5); }

// A buffer of `seconds` with speech (a constant level of 0.05) in the given stretches.
std::vector<float> speech(double seconds, std::initializer_list<std::pair<double, double>> spans) {
  std::vector<float> out(at(seconds), 0.0f);
  for (const auto& [from, to] : spans) {
    for (std::size_t i = at(from); i < at(to); ++i) out[i] = 0.05f;
  }
  return out;
}

Range range(double from, double to) { return {at(from), at(to)}; }

TEST(SpeechRegions, TheExamplesOfTheStandardSettings) {
  struct Case {
    const char* name;
    std::vector<float> samples;
    std::vector<Range> expected;
  };
  const Case cases[] = {
      {"319 samples", std::vector<float>(319, 0.5f), {}},
      {"silence", speech(10, {}), {}},
      {"a gap of 0.5 s is bridged", speech(10, {{1.0, 3.0}, {3.5, 5.0}}), {range(0.6, 5.4)}},
      {"a gap of exactly 0.8 s ends the region",
       speech(10, {{1.0, 3.0}, {3.8, 5.0}}),
       {range(0.6, 3.4), range(3.4, 5.4)}},
      {"a blip of 14 frames is dropped", speech(10, {{2.0, 2.28}}), {}},
      {"a blip of 15 frames is kept", speech(10, {{2.0, 2.3}}), {range(1.6, 2.7)}},
      {"trailing quiet shorter than a pause is left out, the start clamped",
       speech(2.5, {{0, 2.0}}),
       {range(0, 2.4)}},
      {"a constant 30 s splits at the start of its middle half",
       speech(30, {{0, 30}}),
       {range(0, 7.5), range(7.5, 30)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(standard().regions(c.samples), c.expected);
  }
}

TEST(SpeechRegions, AThresholdOfZeroMakesEveryFrameSpeech) {
  auto finder = standard();
  finder.threshold = 0;
  EXPECT_EQ(finder.regions(speech(10, {})), (std::vector<Range>{range(0, 10)}));
}

TEST(SpeechRegions, PaddedSplitEndsOverlap) {
  auto finder = standard();
  finder.padSplits = true;
  EXPECT_EQ(finder.regions(speech(30, {{0, 30}})),
            (std::vector<Range>{range(0, 7.9), range(7.1, 30)}));
}

TEST(SpeechRegions, ALongRegionSplitsAtTheQuietestFrameOfItsMiddleHalf) {
  auto samples = speech(30, {{0, 30}});
  // Two softer frames, still speech: one outside the middle half, one inside.
  for (std::size_t i = at(3.0); i < at(3.02); ++i) samples[i] = 0.011f;
  for (std::size_t i = at(20.0); i < at(20.02); ++i) samples[i] = 0.02f;
  EXPECT_EQ(standard().regions(samples), (std::vector<Range>{range(0, 20), range(20, 30)}));
}

TEST(SpeechRegions, AVeryLongRegionIsSplitUntilEveryPieceFits) {
  const auto samples = speech(60, {{0, 60}});  // 3000 frames
  const auto ranges = standard().regions(samples);
  ASSERT_GE(ranges.size(), 3u);
  EXPECT_EQ(ranges.front().lower, 0u);
  EXPECT_EQ(ranges.back().upper, samples.size());
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_LE(ranges[i].size(), at(25));
    // Unpadded split ends: the pieces tile the region in time order.
    if (i > 0) {
      EXPECT_EQ(ranges[i].lower, ranges[i - 1].upper);
    }
  }
}

TEST(SpeechRegions, SamplesAfterTheLastFrameAreNotExaminedButPaddingReachesThem) {
  auto samples = speech(10, {{9.0, 10.0}});
  samples.resize(samples.size() + 100, 0.5f);  // loud, but no complete frame
  EXPECT_EQ(standard().regions(samples), (std::vector<Range>{{at(8.6), samples.size()}}));

  auto onlyTail = speech(10, {});
  onlyTail.resize(onlyTail.size() + 319, 0.5f);
  EXPECT_TRUE(standard().regions(onlyTail).empty());
}

TEST(SpeechRegions, TinyUtterancesStopSplittingInsteadOfRepeatingAPiece) {
  struct Case {
    const char* name;
    double maxUtterance;
    std::vector<float> levels;  // one per frame of the region
  };
  const Case cases[] = {
      {"one frame, no length allowed", 0, {0.05f}},
      {"two equal frames", 0, {0.05f, 0.05f}},
      {"two frames, the second softer", 0, {0.05f, 0.02f}},
      {"three frames under two", 0.05, {0.05f, 0.05f, 0.05f}},
      {"three frames, the middle one softer", 0.01, {0.05f, 0.02f, 0.05f}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<float> samples(at(1), 0.0f);
    const std::size_t first = at(0.5);
    for (std::size_t f = 0; f < c.levels.size(); ++f) {
      for (std::size_t i = 0; i < SpeechRegions::frameSamples; ++i) {
        samples[first + f * SpeechRegions::frameSamples + i] = c.levels[f];
      }
    }
    SpeechRegions finder{.threshold = 0.01f,
                         .minPause = 0.1,
                         .minSpeech = 0,
                         .maxUtterance = c.maxUtterance,
                         .padding = 0,
                         .padSplits = false};
    const auto ranges = finder.regions(samples);
    ASSERT_FALSE(ranges.empty());
    EXPECT_EQ(ranges.front().lower, first);
    EXPECT_EQ(ranges.back().upper, first + c.levels.size() * SpeechRegions::frameSamples);
    for (std::size_t i = 0; i < ranges.size(); ++i) {
      EXPECT_GT(ranges[i].size(), 0u);
      if (i > 0) {
        EXPECT_EQ(ranges[i].lower, ranges[i - 1].upper);
      }
    }
  }
}

}  // namespace
}  // namespace nelva
