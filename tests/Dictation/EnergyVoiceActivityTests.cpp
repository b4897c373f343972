// The energy voice-activity detector: frame boundaries, the threshold at single precision, the
// sentence pause, event times as frame index × 0.02, and resets.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <vector>

#include "NelvaCore/Dictation/EnergyVoiceActivity.hpp"

namespace nelva {

void PrintTo(const VoiceActivityEvent& event, std::ostream* out) {
  if (const auto* started = std::get_if<VoiceActivityEvent::SpeechStarted>(&event.value)) {
    *out << "speechStarted(" << started->at << ")";
  } else {
    const auto& range = std::get<VoiceActivityEvent::SentenceEnded>(event.value).range;
    *out << "sentenceEnded(" << range.start << " to " << range.end << ")";
  }
}

namespace {

using Events = std::vector<VoiceActivityEvent>;
constexpr int frame = EnergyVoiceActivity::frameLength;

std::vector<float> constant(int samples, float amplitude) {
  return std::vector<float>(std::size_t(samples), amplitude);
}

// Frames of speech (amplitude 0.1) and silence (0) in a pattern: '#' speech, '.' silence.
std::vector<float> frames(const std::string& pattern) {
  std::vector<float> samples;
  for (char c : pattern) {
    auto f = constant(frame, c == '#' ? 0.1f : 0.0f);
    samples.insert(samples.end(), f.begin(), f.end());
  }
  return samples;
}

TEST(EnergyVoiceActivity, FewerSamplesThanAFrameWaitForTheRest) {
  EnergyVoiceActivity vad(0.01f, 0.5);
  EXPECT_TRUE(vad.accept(constant(319, 0.5f)).empty());
  EXPECT_TRUE(vad.isSilent(0));
  EXPECT_FALSE(vad.isSilent(0.02));  // nothing analysed yet
  // The one missing sample completes frame 0, which is speech from its start.
  EXPECT_EQ(vad.accept(constant(1, 0.5f)), Events{VoiceActivityEvent::speechStarted(0.0)});
}

TEST(EnergyVoiceActivity, TheSecondCallAnalysesExactlyOneFrame) {
  EnergyVoiceActivity vad(0.01f, 0.5);
  vad.accept(constant(319, 0.0f));
  EXPECT_FALSE(vad.isSilent(0.02));
  vad.accept(constant(1, 0.0f));
  EXPECT_TRUE(vad.isSilent(0.02));
  EXPECT_FALSE(vad.isSilent(0.04));
}

TEST(EnergyVoiceActivity, TheThresholdIsComparedAtSinglePrecision) {
  struct Case {
    float amplitude;
    bool speech;
  };
  // A constant 0.01 frame sums to just under 0.032 in single precision, so its rms falls just
  // below a threshold of 0.01.
  const Case cases[] = {{0.02f, true},      {0.005f, false}, {0.01f, false},
                        {0.0100002f, true}, {-0.02f, true},  {0.0f, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.amplitude);
    EnergyVoiceActivity vad(0.01f, 0.5);
    const auto events = vad.accept(constant(frame, c.amplitude));
    EXPECT_EQ(events.size(), c.speech ? 1u : 0u);
  }
}

TEST(EnergyVoiceActivity, ANotANumberFrameIsSilent) {
  EnergyVoiceActivity vad(0.01f, 0.04);
  vad.accept(frames("#"));
  auto nan = constant(frame, std::numeric_limits<float>::quiet_NaN());
  EXPECT_TRUE(vad.accept(nan).empty());
  EXPECT_EQ(vad.accept(nan),
            Events{VoiceActivityEvent::sentenceEnded({.start = 0.0, .end = 0.02})});
}

TEST(EnergyVoiceActivity, FiftyFramesOfSpeechEndAtExactlyOneSecondOnTheTwentyFifthSilentFrame) {
  EnergyVoiceActivity vad(0.01f, 0.5);
  const auto speech = frames(std::string(50, '#'));
  EXPECT_EQ(vad.accept(speech), Events{VoiceActivityEvent::speechStarted(0.0)});
  for (int silent = 1; silent <= 24; ++silent) {
    SCOPED_TRACE(silent);
    EXPECT_TRUE(vad.accept(frames(".")).empty());
  }
  const auto events = vad.accept(frames("."));  // frame 74
  ASSERT_EQ(events.size(), 1u);
  const auto& range = std::get<VoiceActivityEvent::SentenceEnded>(events[0].value).range;
  EXPECT_EQ(range.start, 0.0);
  EXPECT_EQ(range.end, 1.0);
  // The silence keeps counting after the sentence end.
  EXPECT_TRUE(vad.isSilent(0.5));
  EXPECT_FALSE(vad.isSilent(0.52));
  EXPECT_TRUE(vad.accept(frames(std::string(100, '.'))).empty());
  EXPECT_TRUE(vad.isSilent(2.5));
}

TEST(EnergyVoiceActivity, ASpeechFrameInsideThePauseExtendsTheSentence) {
  EnergyVoiceActivity vad(0.01f, 0.5);
  const auto events = vad.accept(frames("#" + std::string(24, '.') + "#" + std::string(25, '.')));
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0], VoiceActivityEvent::speechStarted(0.0));
  const auto& range = std::get<VoiceActivityEvent::SentenceEnded>(events[1].value).range;
  EXPECT_EQ(range.start, 0.0);
  EXPECT_DOUBLE_EQ(range.end, 0.52);  // the end of frame 25
}

TEST(EnergyVoiceActivity, AnIsolatedSpeechFrameIsASentenceOfOneFrame) {
  EnergyVoiceActivity vad(0.01f, 0.5);
  const auto events = vad.accept(frames(std::string(10, '.') + "#" + std::string(60, '.')));
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0], VoiceActivityEvent::speechStarted(10 * 0.02));
  const auto& range = std::get<VoiceActivityEvent::SentenceEnded>(events[1].value).range;
  EXPECT_DOUBLE_EQ(range.start, 0.2);
  EXPECT_DOUBLE_EQ(range.end, 0.22);
  EXPECT_NEAR(range.duration(), 0.02, 1e-12);
}

TEST(EnergyVoiceActivity, SeveralSentencesInOneCallComeOutInOrder) {
  EnergyVoiceActivity vad(0.01f, 0.09);  // the fifth silent frame ends a sentence
  const auto events = vad.accept(frames("##.....###.....#....."));
  const Events expected{
      VoiceActivityEvent::speechStarted(0.0),
      VoiceActivityEvent::sentenceEnded({.start = 0.0, .end = 1 * 0.02 + 0.02}),
      VoiceActivityEvent::speechStarted(7 * 0.02),
      VoiceActivityEvent::sentenceEnded({.start = 7 * 0.02, .end = 9 * 0.02 + 0.02}),
      VoiceActivityEvent::speechStarted(15 * 0.02),
      VoiceActivityEvent::sentenceEnded({.start = 15 * 0.02, .end = 15 * 0.02 + 0.02}),
  };
  EXPECT_EQ(events, expected);
}

TEST(EnergyVoiceActivity, TimesStayExactMultiplesOfTheFrameAfterALongStream) {
  EnergyVoiceActivity vad(0.01f, 0.5);
  // 9999 silent frames (a little over 3 minutes) fed in odd-sized pieces, then speech.
  const auto silence = constant(9999 * frame, 0.0f);
  for (std::size_t at = 0; at < silence.size(); at += 4097) {
    const auto end = std::min(silence.size(), at + 4097);
    EXPECT_TRUE(vad.accept(std::span<const float>(silence.data() + at, end - at)).empty());
  }
  const auto events = vad.accept(frames("#"));
  ASSERT_EQ(events.size(), 1u);
  // A running sum of 0.02 would have drifted from the product by now.
  double runningSum = 0;
  for (int i = 0; i < 9999; ++i) runningSum += 0.02;
  const double at = std::get<VoiceActivityEvent::SpeechStarted>(events[0].value).at;
  EXPECT_EQ(at, 9999 * 0.02);
  EXPECT_NE(at, runningSum);
}

TEST(EnergyVoiceActivity, ResetRestartsTheClockAndDropsAnOpenSentence) {
  EnergyVoiceActivity vad(0.02f, 0.3);
  vad.accept(frames("###"));
  vad.accept(constant(100, 0.5f));  // a partial frame waits in the carry
  vad.reset();
  EXPECT_EQ(vad.threshold(), 0.02f);
  EXPECT_EQ(vad.minSentencePause(), 0.3);
  EXPECT_TRUE(vad.isSilent(0));
  EXPECT_FALSE(vad.isSilent(0.02));
  // No sentence end for the dropped sentence, and the carry is gone: frame 0 is all silence.
  EXPECT_TRUE(vad.accept(frames(std::string(20, '.'))).empty());
  EXPECT_EQ(vad.accept(frames("#")), Events{VoiceActivityEvent::speechStarted(20 * 0.02)});
}

TEST(EnergyVoiceActivity, SettingsChangeLaterFrames) {
  EnergyVoiceActivity vad(0.01f, 0.5);
  vad.setThreshold(0.2f);
  EXPECT_TRUE(vad.accept(frames("#")).empty());  // 0.1 is now silence
  vad.setThreshold(0.05f);
  vad.setMinSentencePause(0.04);
  const auto events = vad.accept(frames("#.."));
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1], VoiceActivityEvent::sentenceEnded({.start = 0.02, .end = 0.04}));
}

}  // namespace
}  // namespace nelva
