// Judging, trimming and ending the owner's enrollment takes, the voiceprint of several takes,
// and the audio stretch of a speaker's turn.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "NelvaCore/Meetings/Notes/TurnClip.hpp"
#include "NelvaCore/Meetings/Notes/VoiceEnrollment.hpp"

namespace nelva {
namespace {

// Samples per judged frame. One frame counts as 0.03 s in these tests, which makes 16000 samples
// per second.
constexpr std::size_t frame = 480;
constexpr float quiet = 0.001f;  // threshold 3 × 0.001, raised to the floor 0.006
constexpr float loud = 0.1f;

// Frames of constant level, one level per run.
struct Run {
  // With a constant level, the loudness of a frame is simply the run's level, so the expected
  // verdicts can be worked out by hand.
  std::size_t frames;
  float level;
};

// Joins the runs into one take. The extra samples form a quiet tail that, when shorter than a
// frame, gets no verdict of its own but must still survive trimming.
std::vector<float> take(std::initializer_list<Run> runs, std::size_t extraSamples = 0) {
  std::vector<float> samples;
  for (const auto& run : runs) samples.insert(samples.end(), run.frames * frame, run.level);
  samples.insert(samples.end(), extraSamples, quiet);
  return samples;
}

// A remainder shorter than a frame is not judged: 479 samples give no verdict and 959 give one.
TEST(VoiceEnrollmentFrames, OnePerWholeFrameJudgedAgainstTheTakesOwnQuiet) {
  EXPECT_TRUE(VoiceEnrollment::speechFrames(std::vector<float>(479, loud)).empty());
  EXPECT_EQ(VoiceEnrollment::speechFrames(std::vector<float>(959, loud)).size(), 1u);

  const auto frames = VoiceEnrollment::speechFrames(take({{10, quiet}, {3, loud}, {2, quiet}}));
  const std::vector<bool> expected{false, false, false, false, false, false, false, false,
                                   false, false, true,  true,  true,  false, false};
  EXPECT_EQ(frames, expected);

  struct Case {
    const char* name;
    float level;  // of every frame
    bool speech;
  };
  // The threshold is three times the take's quiet level r, held between 0.006 and 0.03. A flat
  // take is its own quiet level, so 0.005 gives 0.015 and stays below it, while 0.04 would give
  // 0.12, is capped at 0.03 and counts as speech.
  const Case flat[] = {
      {"3r inside the range is never crossed", 0.005f, false},
      {"3r at the floor is not crossed", 0.002f, false},
      {"above 0.03 the ceiling is crossed", 0.04f, true},
      {"a frame that is not a number is quiet", std::numeric_limits<float>::quiet_NaN(), false},
  };
  for (const auto& c : flat) {
    SCOPED_TRACE(c.name);
    const auto judged = VoiceEnrollment::speechFrames(take({{20, c.level}}));
    EXPECT_EQ(judged, std::vector<bool>(20, c.speech));
  }
}

TEST(VoiceEnrollmentFrames, ANotANumberFrameAmongOthersLeavesTheRestJudged) {
  auto samples = take({{10, quiet}, {5, loud}});
  // One bad sample spoils the whole of frame 3, which then counts as quiet. It must not leak into
  // the quiet level, or the five loud frames would lose their verdict.
  samples[3 * frame] = std::numeric_limits<float>::quiet_NaN();
  const auto frames = VoiceEnrollment::speechFrames(samples);
  ASSERT_EQ(frames.size(), 15u);
  EXPECT_FALSE(frames[3]);
  EXPECT_EQ(std::count(frames.begin(), frames.end(), true), 5);
}

TEST(VoiceEnrollmentCheck, SpeechTimeInStepsOfOneFrame) {
  struct Case {
    std::size_t speechFrames;
    std::optional<VoiceEnrollment::Problem> problem;
  };
  // The cases sit on both sides of each limit: 67 frames are 2.01 s and 66 are 1.98 s, then 10 are
  // 0.3 s and 9 are 0.27 s. Too little speech to judge reports tooQuiet rather than tooShort.
  const Case cases[] = {
      {67, std::nullopt},  // 2.01 s
      {66, VoiceEnrollment::Problem::tooShort},
      {10, VoiceEnrollment::Problem::tooShort},  // 0.3 s
      {9, VoiceEnrollment::Problem::tooQuiet},
      {0, VoiceEnrollment::Problem::tooQuiet},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.speechFrames);
    const auto samples = take({{100, quiet}, {c.speechFrames, loud}, {20, quiet}});
    EXPECT_DOUBLE_EQ(VoiceEnrollment::speechSeconds(samples), c.speechFrames * 0.03);
    EXPECT_EQ(VoiceEnrollment::check(samples), c.problem);
  }
}

// The margin is 3200 samples, 0.2 s, on each side. Speech in frames 20 to 30 keeps samples 6400 up
// to 18080.
TEST(VoiceEnrollmentTrim, KeepsSpeechAndAFifthOfASecondAroundIt) {
  const auto middle = take({{20, quiet}, {11, loud}, {69, quiet}});
  const auto kept = VoiceEnrollment::trimmed(middle);
  EXPECT_EQ(kept, std::vector<float>(middle.begin() + 20 * frame - 3200,
                                     middle.begin() + 31 * frame + 3200));

  // The margin before the speech is cut at the start of the take, which leaves 480 + 3200 = 3680
  // samples.
  const auto atStart = take({{1, loud}, {99, quiet}});
  EXPECT_EQ(VoiceEnrollment::trimmed(atStart),
            std::vector<float>(atStart.begin(), atStart.begin() + 3680));

  // The take has 5 × 480 + 100 = 2500 samples, fewer than the 3680 wanted, so the end is held to
  // its size and the partial frame stays.
  const auto shortTake = take({{1, loud}, {4, quiet}}, 100);
  EXPECT_EQ(VoiceEnrollment::trimmed(shortTake), shortTake);

  // Without speech there is nothing to trim around, so the take comes back whole instead of empty.
  const auto silent = take({{30, quiet}}, 7);
  EXPECT_EQ(VoiceEnrollment::trimmed(silent), silent);
}

TEST(VoiceEnrollmentFinished, EndsAfterEnoughSpeechAndSilenceOrAtFifteenSeconds) {
  struct Case {
    const char* name;
    std::vector<float> samples;
    bool finished;
  };
  // The cap counts samples, 240000 being 15 s, and applies even without speech. Before it, both
  // conditions must hold: 70 loud frames are 2.1 s, and the silence after them must reach 40
  // frames, 1.2 s. The last case has silence enough but just 1.98 s of speech.
  const Case cases[] = {
      {"15 s of silence", std::vector<float>(240000, 0.0f), true},
      {"just under 15 s of silence", std::vector<float>(239999, 0.0f), false},
      {"enough speech, then 40 quiet frames", take({{30, quiet}, {70, loud}, {40, quiet}}), true},
      {"enough speech, then 39 quiet frames", take({{30, quiet}, {70, loud}, {39, quiet}}), false},
      {"too little speech, long silence", take({{30, quiet}, {66, loud}, {80, quiet}}), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(VoiceEnrollment::finished(c.samples), c.finished);
  }
}

// Scales a vector to length 1, the form a voiceprint has. It works in double and rounds once at
// the end. The input needs a component other than zero, as the length is a divisor.
std::vector<float> unit(std::vector<double> v) {
  double sum = 0;
  for (double x : v) sum += x * x;
  std::vector<float> result;
  for (double x : v) result.push_back(static_cast<float>(x / std::sqrt(sum)));
  return result;
}

void expectNear(const std::vector<float>& actual, const std::vector<float>& expected) {
  // A fatal assertion leaves just this helper, which is enough to keep the loop from reading past
  // the shorter vector.
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t i = 0; i < actual.size(); ++i) EXPECT_NEAR(actual[i], expected[i], 1e-5) << i;
}

// Each take is scaled to length 1 before averaging, so the first one, of length 2, weighs no more
// than the second. The sum of the two that agree is (1 + b, 0.2 b, 0), scaled again to length 1.
TEST(VoiceEnrollmentVoiceprint, NamesTheTakeThatDisagreesAndAveragesTheRest) {
  // The third take scores 0 against the mean of the first two; they score 0.69 against theirs.
  const auto print = VoiceEnrollment::voiceprint({{2, 0, 0}, {1, 0.2f, 0}, {0, 0, 1}});
  ASSERT_TRUE(print);
  EXPECT_EQ(print->redo, std::vector<std::int64_t>{2});
  const double b = 1 / std::sqrt(1.04);
  expectNear(print->embedding, unit({1 + b, 0.2 * b, 0}));
}

// The last two takes score about 0.04 and 0 against the mean of the others, the first two above
// 0.5. With two of four out, no majority is left to trust, so the result has a value but an empty
// embedding and lists every take.
TEST(VoiceEnrollmentVoiceprint, HalfTheTakesDisagreeingRedoesThemAll) {
  const auto print = VoiceEnrollment::voiceprint({{1, 0, 0}, {1, 0.1f, 0}, {0, 1, 0}, {0, 0, 1}});
  ASSERT_TRUE(print);
  EXPECT_TRUE(print->embedding.empty());
  EXPECT_EQ(print->redo, (std::vector<std::int64_t>{0, 1, 2, 3}));
}

// These takes are at right angles and score 0 against each other, but with two there is no telling
// which one is off. Both count equally despite their lengths of 1 and 3.
TEST(VoiceEnrollmentVoiceprint, TwoTakesAreNeverFlagged) {
  const auto print = VoiceEnrollment::voiceprint({{1, 0}, {0, 3}});
  ASSERT_TRUE(print);
  EXPECT_TRUE(print->redo.empty());
  expectNear(print->embedding, unit({1, 1}));
  expectNear(VoiceEnrollment::voiceprint({{0, 4}})->embedding, {0, 1});
}

// Input that cannot be compared gives no value at all, unlike takes that disagree, which give a
// value with a redo list.
TEST(VoiceEnrollmentVoiceprint, NoneWithoutTakesOrWithLengthsThatDiffer) {
  EXPECT_FALSE(VoiceEnrollment::voiceprint({}));
  EXPECT_FALSE(VoiceEnrollment::voiceprint({{1, 0}, {1, 0, 0}}));
  EXPECT_FALSE(VoiceEnrollment::voiceprint({{}, {}}));
}

// The nan reaches the mean that each of the other takes is scored against, so no take gets a
// usable score and all three must be redone.
TEST(VoiceEnrollmentVoiceprint, ATakeThatIsNotANumberMakesNoVoiceprint) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const auto print = VoiceEnrollment::voiceprint({{1, 0}, {1, 0.1f}, {nan, 1}});
  ASSERT_TRUE(print);
  EXPECT_TRUE(print->embedding.empty());
  EXPECT_EQ(print->redo, (std::vector<std::int64_t>{0, 1, 2}));
}

TranscriptLine onTrack(MeetingTrack track, double start, double end) {
  return TranscriptLine::make({.id = "0F8E3C2A-1B4D-4E6F-9A7B-2C5D8E1F3A6B",
                               .track = track,
                               .start = start,
                               .end = end,
                               .text = "hello"});
}

// The first line picks the track, and the other track's end at 12 does not stretch the clip: 5 -
// 0.2 = 4.8 and 10 + 0.2 = 10.2. Padding never moves the start below 0, as 0.1 - 0.2 shows.
TEST(TurnClipTurn, SpansTheFirstTracksLinesWithPadding) {
  const auto clip =
      TurnClip::turn({onTrack(MeetingTrack::me, 5, 7), onTrack(MeetingTrack::them, 6, 12),
                      onTrack(MeetingTrack::me, 8, 10)},
                     TurnClip::pad);
  ASSERT_TRUE(clip);
  EXPECT_EQ(clip->track, MeetingTrack::me);
  EXPECT_DOUBLE_EQ(clip->start, 4.8);
  EXPECT_DOUBLE_EQ(clip->end, 10.2);
  EXPECT_DOUBLE_EQ(clip->duration(), 5.4);

  const auto early = TurnClip::turn({onTrack(MeetingTrack::them, 0.1, 2)}, 0.2);
  EXPECT_EQ(early, (TurnClip{MeetingTrack::them, 0, 2.2}));
  EXPECT_EQ(TurnClip::turn({onTrack(MeetingTrack::them, 3, 4)}, 1.5),
            (TurnClip{MeetingTrack::them, 1.5, 5.5}));
}

// The time is judged before padding. Otherwise the line at 3 would pass as a clip of 0.4 s.
TEST(TurnClipTurn, NoneWithoutLinesOrTime) {
  EXPECT_FALSE(TurnClip::turn({}, 0.2));
  EXPECT_FALSE(TurnClip::turn({onTrack(MeetingTrack::me, 3, 3)}, 0.2));
  // The other track's time does not count.
  EXPECT_FALSE(
      TurnClip::turn({onTrack(MeetingTrack::me, 3, 3), onTrack(MeetingTrack::them, 1, 9)}, 0.2));
}

}  // namespace
}  // namespace nelva
