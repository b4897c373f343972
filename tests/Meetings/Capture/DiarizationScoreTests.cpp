#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>
#include <vector>

#include "NelvaCore/Meetings/Capture/DiarizationScore.hpp"

namespace nelva {
namespace {

using Result = DiarizationScore::Result;

TEST(DiarizationScore, ScoresHandCountedGrids) {
  struct Case {
    const char* name;
    std::vector<SpeakerTurn> reference;
    std::vector<SpeakerTurn> hypothesis;
    double step;
    Result expected;
  };
  // Frames of 1 s unless the row says otherwise; the comments count frames.
  const Case cases[] = {
      {"the same turns under other names",
       {{0, 4, "A"}, {4, 10, "B"}},
       {{0, 4, "Speaker 2"}, {4, 10, "Speaker 1"}},
       1,
       {.der = 0, .speakersFound = 2, .speakersTrue = 2}},
      // A: frames 0-9. s1 holds 7 of them and is mapped, s2's 3 are confused.
      {"one speaker split in two",
       {{0, 10, "A"}},
       {{0, 7, "s1"}, {7, 10, "s2"}},
       1,
       {.der = 0.3, .confusion = 0.3, .speakersFound = 2, .speakersTrue = 1}},
      // x overlaps A on 6 frames and B on 4: mapped to A, B's 4 frames are confused.
      {"two speakers merged into one",
       {{0, 6, "A"}, {6, 10, "B"}},
       {{0, 10, "x"}},
       1,
       {.der = 0.4, .confusion = 0.4, .speakersFound = 1, .speakersTrue = 2}},
      // A: frames 0-4; x: 2-7. Frames 0 and 1 are missed, 5 to 7 are false alarms.
      {"missed speech and false alarms",
       {{0, 5, "A"}},
       {{2, 8, "x"}},
       1,
       {.der = 1.0, .missed = 0.4, .falseAlarm = 0.6, .speakersFound = 1, .speakersTrue = 1}},
      {"overlapping reference turns: the later one holds the frame",
       {{0, 10, "A"}, {5, 10, "B"}},
       {{0, 5, "x"}, {5, 10, "y"}},
       1,
       {.der = 0, .speakersFound = 2, .speakersTrue = 2}},
      {"no reference speech: the false alarms over one",
       {},
       {{0, 3, "x"}},
       1,
       {.der = 3, .falseAlarm = 3, .speakersFound = 1, .speakersTrue = 0}},
      {"a negative start begins at frame 0",
       {{-2, 3, "A"}},
       {{0, 3, "x"}},
       1,
       {.der = 0, .speakersFound = 1, .speakersTrue = 1}},
      // y lies inside frame 1 and crosses no boundary: no frame.
      {"a turn shorter than a frame within one frame",
       {{0, 3, "A"}},
       {{0, 3, "x"}, {1.2, 1.7, "y"}},
       1,
       {.der = 0, .speakersFound = 2, .speakersTrue = 1}},
      // "Speaker 10" sorts before "Speaker 2": both overlap A on 2 frames, "Speaker 10" is
      // mapped to A first and "Speaker 2" takes B; the other way round 3 frames would be wrong.
      {"equal overlap goes to the smaller hypothesis index",
       {{0, 4, "A"}, {4, 5, "B"}},
       {{0, 2, "Speaker 2"}, {2, 4, "Speaker 10"}, {4, 5, "Speaker 2"}},
       1,
       {.der = 0.4, .confusion = 0.4, .speakersFound = 2, .speakersTrue = 2}},
      // x overlaps A and B on 2 frames each and takes A (listed second, but first in text order),
      // which leaves B to y.
      {"equal overlap goes to the smaller reference index",
       {{2, 5, "B"}, {0, 2, "A"}},
       {{0, 4, "x"}, {4, 5, "y"}},
       1,
       {.der = 0.4, .confusion = 0.4, .speakersFound = 2, .speakersTrue = 2}},
      // Frames of 0.5 s: A holds 0-3, x 1-3.
      {"half-second frames",
       {{0, 2, "A"}},
       {{0.5, 2, "x"}},
       0.5,
       {.der = 0.25, .missed = 0.25, .speakersFound = 1, .speakersTrue = 1}},
      {"nothing at all", {}, {}, 1, {}},
      {"ends before meeting second 0",
       {{-5, -1, "A"}},
       {{-5, -2, "x"}},
       1,
       {.speakersFound = 1, .speakersTrue = 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Result result = DiarizationScore::score(c.reference, c.hypothesis, c.step);
    EXPECT_DOUBLE_EQ(result.der, c.expected.der);
    EXPECT_DOUBLE_EQ(result.missed, c.expected.missed);
    EXPECT_DOUBLE_EQ(result.falseAlarm, c.expected.falseAlarm);
    EXPECT_DOUBLE_EQ(result.confusion, c.expected.confusion);
    EXPECT_EQ(result.speakersFound, c.expected.speakersFound);
    EXPECT_EQ(result.speakersTrue, c.expected.speakersTrue);
  }
}

TEST(DiarizationScore, AnUnmappedSpeakerCountsAsConfusionWhereverItSpeaks) {
  // x takes A (3 frames against 2); y overlaps only A, which is taken, so y stays unmapped and
  // its frames on A are confused even though no other speaker claims them.
  const auto result = DiarizationScore::score({{0, 5, "A"}, {5, 8, "B"}},
                                              {{0, 3, "x"}, {3, 5, "y"}, {5, 8, "z"}}, 1);
  EXPECT_DOUBLE_EQ(result.confusion, 2.0 / 8);
  EXPECT_DOUBLE_EQ(result.der, 2.0 / 8);
}

TEST(DiarizationScore, RefusesAStepOrTimesFromWhichNoGridCanBeBuilt) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<SpeakerTurn> turns = {{0, 10, "A"}};
  for (double step : {0.0, -0.5, nan, 1e-9}) {
    SCOPED_TRACE(step);
    EXPECT_THROW(DiarizationScore::score(turns, turns, step), std::invalid_argument);
  }
  for (const SpeakerTurn& bad :
       {SpeakerTurn{nan, 1, "A"}, SpeakerTurn{0, inf, "A"}, SpeakerTurn{-inf, 1, "A"}}) {
    EXPECT_THROW(DiarizationScore::score({bad}, turns, 1), std::invalid_argument);
    EXPECT_THROW(DiarizationScore::score(turns, {bad}, 1), std::invalid_argument);
  }
  // The largest grid allowed is still scored.
  const double step = 1.0;
  const std::vector<SpeakerTurn> longest = {
      {0, static_cast<double>(DiarizationScore::maxFrames - 1), "A"}};
  EXPECT_DOUBLE_EQ(DiarizationScore::score(longest, longest, step).der, 0);
  const std::vector<SpeakerTurn> tooLong = {
      {0, static_cast<double>(DiarizationScore::maxFrames), "A"}};
  EXPECT_THROW(DiarizationScore::score(tooLong, tooLong, step), std::invalid_argument);
}

}  // namespace
}  // namespace nelva
