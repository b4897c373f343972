/*
 * Checks two ways of telling English from Bangla. ChunkLanguageID judges one stretch by the mean
 * confidence and the rate of its words, and lowers its English threshold once it has heard enough
 * confident speech: decide only judges, note only counts, and take does both. MeetingLanguageVote
 * keeps a sliding window of identifications weighted by their seconds, and uses separate shares
 * for turning English and for falling back to Bangla. Many of the cases sit exactly at a limit or
 * just beside it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "NelvaCore/Meetings/Capture/ChunkLanguage.hpp"

namespace nelva {
namespace {

// Ordered comparisons with NaN are false, so a check written the wrong way round would let such a
// value through.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr SpokenLanguage english = SpokenLanguage::english;
constexpr SpokenLanguage bangla = SpokenLanguage::bangla;

// `count` words of one confidence, a tenth of a second each.
std::vector<TimedWord> words(int count, double confidence) {
  std::vector<TimedWord> out;
  for (int i = 0; i < count; ++i) {
    out.push_back({.text = "w" + std::to_string(i),
                   .start = 0.1 * i,
                   .end = 0.1 * (i + 1),
                   .confidence = confidence});
  }
  return out;
}

TEST(ChunkLanguageID, DecidesByMeanConfidenceAndRateBothInclusive) {
  struct Case {
    const char* name;
    double englishThreshold;
    double minWordsPerSecond;
    std::vector<TimedWord> words;
    double duration;
    SpokenLanguage expected;
  };
  // Four words in 5 s are exactly 0.8 a second, in 5.1 s only about 0.78. The first case would
  // meet both zero limits with a mean and a rate of 0, yet a stretch without words is Bangla.
  const Case cases[] = {
      {"no words, zero settings", 0, 0, {}, 5, bangla},
      {"duration 0", 0, 0, words(3, 1), 0, bangla},
      {"negative duration", 0, 0, words(3, 1), -2, bangla},
      {"duration not a number", 0, 0, words(3, 1), nan, bangla},
      {"mean and rate exactly at the limits", 0.55, 0.8, words(4, 0.55), 5, english},
      {"rate just below", 0.55, 0.8, words(4, 0.55), 5.1, bangla},
      {"mean just below", 0.55, 0.8, words(4, 0.549), 5, bangla},
      {"confident and fast", 0.55, 0.8, words(10, 0.9), 5, english},
      {"confidence not a number", 0.55, 0.8, words(4, nan), 5, bangla},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Nothing has been noted yet, so the last three settings, which concern leaning, have no
    // effect here.
    const ChunkLanguageID id(c.englishThreshold, c.minWordsPerSecond, 0.5, 0.5, 20);
    EXPECT_EQ(id.decide(c.words, c.duration), c.expected);
  }
}

TEST(ChunkLanguageID, DecideLeavesTheValueAlone) {
  ChunkLanguageID id(0.5, 0.5, 0.5, 0.4, 1);
  id.note(words(10, 0.9), 5);
  const ChunkLanguageID before = id;
  (void)id.decide(words(10, 0.9), 5);
  EXPECT_EQ(id, before);
}

TEST(ChunkLanguageID, NoteCountsOnlyStretchesWithADuration) {
  ChunkLanguageID id(0.5, 0.5, 0.5, 0.4, 1);
  id.note(words(3, 0.9), 0);
  id.note(words(3, 0.9), -1);
  id.note(words(3, 0.9), nan);
  EXPECT_EQ(id.heardSeconds(), 0);
  EXPECT_EQ(id.confidenceSeconds(), 0);

  id.note(words(2, 0.8), 10);
  id.note({}, 5);  // silence counts as heard, with no confidence
  EXPECT_DOUBLE_EQ(id.heardSeconds(), 15);
  EXPECT_DOUBLE_EQ(id.confidenceSeconds(), 8);
}

TEST(ChunkLanguageID, AFreshValueNeverLeans) {
  // A value that has heard nothing would meet a share of 0 and a length of 0 s, yet the threshold
  // stays at 0.7 and does not drop to 0.3.
  const ChunkLanguageID id(0.7, 0.8, 0, 0.3, 0);
  EXPECT_FALSE(id.leansEnglish());
  EXPECT_EQ(id.threshold(), 0.7);
}

TEST(ChunkLanguageID, LeansAfterEnoughConfidentSpeechAndStopsWhenTheShareFalls) {
  ChunkLanguageID id(0.8, 0.8, 0.7, 0.6, 20);
  id.note(words(10, 0.9), 15);
  EXPECT_FALSE(id.leansEnglish()) << "15 s heard, 20 needed";
  id.note(words(10, 0.9), 15);
  EXPECT_TRUE(id.leansEnglish());
  EXPECT_EQ(id.threshold(), 0.6);
  id.note({}, 60);  // ratio 27 / 90 = 0.3
  EXPECT_FALSE(id.leansEnglish());
  EXPECT_EQ(id.threshold(), 0.8);
}

TEST(ChunkLanguageID, AHigherLeaningThresholdNeverRaisesTheBar) {
  // The leaning threshold of 0.9 lies above the normal 0.6, and the lower of the two applies.
  ChunkLanguageID id(0.6, 0.8, 0.5, 0.9, 0);
  id.note(words(10, 1.0), 10);
  ASSERT_TRUE(id.leansEnglish());
  EXPECT_EQ(id.threshold(), 0.6);
}

TEST(ChunkLanguageID, TakeCountsTheStretchBeforeJudgingIt) {
  const ChunkLanguageID fresh(0.8, 0.8, 0.5, 0.6, 20);
  const std::vector<TimedWord> stretch = words(30, 0.7);
  ChunkLanguageID taking = fresh;
  // The order decides the result: counted first, the stretch passes the 20 s and the share of 0.5
  // that leaning needs, so it is itself judged at the lower limit.
  EXPECT_EQ(taking.take(stretch, 25), english) << "25 s heard at 0.7: leaning, limit 0.6";
  EXPECT_DOUBLE_EQ(taking.heardSeconds(), 25);
  EXPECT_EQ(fresh.decide(stretch, 25), bangla) << "a fresh value asks 0.8";
}

TEST(ChunkLanguageID, MeanConfidence) {
  EXPECT_EQ(ChunkLanguageID::meanConfidence({}), 0);
  std::vector<TimedWord> two = {{.text = "a", .confidence = 0.2}, {.text = "b", .confidence = 0.4}};
  EXPECT_DOUBLE_EQ(ChunkLanguageID::meanConfidence(two), 0.3);
}

MeetingLanguageVote transcriberVote() { return MeetingLanguageVote(90, 40, 1.5, 0.8, 0.6); }

TEST(MeetingLanguageVote, IgnoresIdentificationsShorterThanTheMinimum) {
  MeetingLanguageVote vote = transcriberVote();
  vote.add("en", 1.4);
  vote.add("en", nan);
  EXPECT_TRUE(vote.recent().empty());
  vote.add("en", 1.5);
  ASSERT_EQ(vote.recent().size(), 1u);
  EXPECT_EQ(vote.recent()[0], (MeetingLanguageVote::Vote{.english = true, .seconds = 1.5}));
}

TEST(MeetingLanguageVote, OnlyTheExactCodeEnIsEnglish) {
  MeetingLanguageVote vote = transcriberVote();
  for (const char* code : {"EN", "en-US", "bn", "", "en"}) vote.add(code, 2);
  ASSERT_EQ(vote.recent().size(), 5u);
  for (std::size_t i = 0; i < 4; ++i) EXPECT_FALSE(vote.recent()[i].english) << i;
  EXPECT_TRUE(vote.recent()[4].english);
  EXPECT_DOUBLE_EQ(vote.share(), 0.2);
}

TEST(MeetingLanguageVote, TheWindowKeepsTheNewestVotesThatReachItsLength) {
  MeetingLanguageVote vote = transcriberVote();
  for (int i = 0; i < 4; ++i) vote.add(i == 0 ? "bn" : "en", 30);
  // An old vote goes only if the others still reach 90 s: the fourth vote makes 120 s, and 90 s
  // remain without the first.
  ASSERT_EQ(vote.recent().size(), 3u);
  EXPECT_EQ(vote.seconds(), 90);
  EXPECT_EQ(vote.share(), 1.0) << "the oldest (Bangla) vote went";
  // After four of these votes the window holds 118 s. Dropping the oldest 30 s would leave 88 s,
  // so it stays until the fifth.
  for (int i = 0; i < 5; ++i) {
    vote.add("en", 7);
    EXPECT_GE(vote.seconds(), 90) << "once reached, the window stays full";
  }
  // The first 30 s went only once the votes after it (30 + 30 + 5 × 7 = 95) filled the window.
  EXPECT_EQ(vote.recent().size(), 7u);
  EXPECT_EQ(vote.seconds(), 95);
}

TEST(MeetingLanguageVote, ASingleVoteLongerThanTheWindowStays) {
  MeetingLanguageVote vote = transcriberVote();
  vote.add("en", 200);
  ASSERT_EQ(vote.recent().size(), 1u);
  EXPECT_EQ(vote.seconds(), 200);
  vote.add("bn", 2);
  ASSERT_EQ(vote.recent().size(), 2u) << "2 s alone do not fill the window: the long vote stays";
  EXPECT_EQ(vote.seconds(), 202);
}

TEST(MeetingLanguageVote, ChangesStateOnlyAcrossTheGapOnceTheWindowHoldsEnough) {
  struct Step {
    const char* code;
    double seconds;
    bool expected;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  // Once 40 s are held, a share of at least 0.8 turns English and one of at most 0.6 turns Bangla;
  // in between the state stays. In the second case 60 of 100 s is exactly 0.6. In the last,
  // counting the 1.4 s would reach 40.4 s and turn English one step early.
  const Case cases[] = {
      {"35 s of English is not enough, 40 s is", {{"en", 35, false}, {"en", 5, true}}},
      {"a share equal to banglaAt falls back",
       {{"en", 30, false}, {"en", 30, true}, {"bn", 40, false}}},
      {"a share of 0.7 keeps Bangla", {{"bn", 30, false}, {"en", 70, false}}},
      {"a share of 0.7 keeps English", {{"en", 50, true}, {"en", 20, true}, {"bn", 30, true}}},
      {"a share of 0.8 turns English", {{"bn", 20, false}, {"en", 80, true}}},
      {"short votes change nothing", {{"en", 39, false}, {"en", 1.4, false}, {"en", 1.5, true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MeetingLanguageVote vote = transcriberVote();
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      vote.add(c.steps[i].code, c.steps[i].seconds);
      EXPECT_EQ(vote.isEnglish(), c.steps[i].expected) << "after step " << i;
    }
  }
}

TEST(MeetingLanguageVote, AnIgnoredVoteDoesNotLookAtTheStateAgain) {
  MeetingLanguageVote vote(90, 40, 1.5, 1.1, 0.6);  // English unreachable
  vote.add("en", 50);
  ASSERT_FALSE(vote.isEnglish());
  // A new limit does not touch the stored state, which is worked out again only when a vote is
  // recorded.
  vote.englishAt = 0.8;
  vote.add("en", 1);
  EXPECT_FALSE(vote.isEnglish()) << "too short to be recorded or to re-evaluate";
  vote.add("en", 2);
  EXPECT_TRUE(vote.isEnglish());
}

TEST(MeetingLanguageVote, AnEmptyWindowHasNoShare) {
  const MeetingLanguageVote vote = transcriberVote();
  EXPECT_EQ(vote.seconds(), 0);
  // With no seconds to divide by, the share is a plain 0 and not the NaN that 0 / 0 would give.
  EXPECT_EQ(vote.share(), 0);
  EXPECT_FALSE(vote.isEnglish());
}

}  // namespace
}  // namespace nelva
