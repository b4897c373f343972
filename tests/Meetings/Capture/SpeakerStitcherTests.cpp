#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "NelvaCore/Meetings/Capture/SpeakerStitcher.hpp"
#include "NelvaCore/Meetings/Capture/VoiceVectors.hpp"
#include "tests/Meetings/Capture/SpeakerTurnPrinting.hpp"

namespace nelva {
namespace {

using Segment = LocalDiarization::Segment;

// A stitcher that already knows the given voices as "Speaker 1", "Speaker 2", ... (one block
// each, one second of speech each), created with a threshold no real similarity passes.
SpeakerStitcher knowing(const std::vector<std::vector<float>>& voices, float threshold) {
  SpeakerStitcher stitcher(2.0f);
  for (const auto& voice : voices) {
    stitcher.add({.segments = {{0, 1, 0}}, .embeddings = {{0, voice}}}, 0);
  }
  stitcher.threshold = threshold;
  return stitcher;
}

void expectVector(const std::vector<float>& actual, const std::vector<float>& expected) {
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t i = 0; i < actual.size(); ++i) EXPECT_NEAR(actual[i], expected[i], 1e-6);
}

TEST(VoiceVectors, NormalisesToUnitLengthAndLeavesDegenerateVectorsAlone) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(VoiceVectors::normalized(std::vector<float>{3, 4}), (std::vector<float>{0.6f, 0.8f}));
  EXPECT_EQ(VoiceVectors::normalized(std::vector<float>{0, 0}), (std::vector<float>{0, 0}));
  EXPECT_TRUE(VoiceVectors::normalized(std::vector<float>{}).empty());
  const auto withNan = VoiceVectors::normalized(std::vector<float>{nan, 1});
  ASSERT_EQ(withNan.size(), 2u);
  EXPECT_TRUE(std::isnan(withNan[0]));
  EXPECT_EQ(withNan[1], 1);
}

TEST(VoiceVectors, SimilarityNormalisesBothSidesAndRefusesOtherLengths) {
  EXPECT_EQ(VoiceVectors::similarity(std::vector<float>{6, 8}, std::vector<float>{2, 0}), 0.6f);
  EXPECT_EQ(VoiceVectors::similarity(std::vector<float>{1, 0}, std::vector<float>{1, 0, 0}),
            std::nullopt);
}

TEST(SpeakerStitcher, FirstBlockCreatesSpeakersInOrderOfFirstStartAndShiftsTurnsByTheOffset) {
  SpeakerStitcher stitcher(0.6f);
  const LocalDiarization block{
      .segments = {{5, 9, 7}, {1, 3, 2}, {3, 5, 7}, {9, 10, 2}},
      .embeddings = {{7, {0, 2}}, {2, {3, 4}}},
  };
  const auto turns = stitcher.add(block, 100);
  EXPECT_EQ(turns, (std::vector<SpeakerTurn>{{105, 109, "Speaker 2"},
                                             {101, 103, "Speaker 1"},
                                             {103, 105, "Speaker 2"},
                                             {109, 110, "Speaker 1"}}));
  ASSERT_EQ(stitcher.known().size(), 2u);
  EXPECT_EQ(
      stitcher.known()[0],
      (SpeakerStitcher::Known{.label = "Speaker 1", .embedding = {0.6f, 0.8f}, .seconds = 3}));
  EXPECT_EQ(stitcher.known()[1],
            (SpeakerStitcher::Known{.label = "Speaker 2", .embedding = {0, 1}, .seconds = 6}));
  EXPECT_EQ(stitcher.embeddings(), (std::map<std::string, std::vector<float>>{
                                       {"Speaker 1", {0.6f, 0.8f}}, {"Speaker 2", {0, 1}}}));
}

TEST(SpeakerStitcher, ASimilarityEqualToTheThresholdMatchesAndOneJustBelowDoesNot) {
  struct Case {
    const char* name;
    float threshold;
    std::string expected;
  };
  // (3, 4) normalises to (0.6, 0.8): its similarity to (1, 0) is exactly 0.6f.
  const Case cases[] = {
      {"equal", 0.6f, "Speaker 1"},
      {"just above the similarity", std::nextafter(0.6f, 1.0f), "Speaker 2"},
      {"below the similarity", 0.5f, "Speaker 1"},
      {"a threshold that is not a number never matches", std::numeric_limits<float>::quiet_NaN(),
       "Speaker 2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SpeakerStitcher stitcher = knowing({{1, 0}}, c.threshold);
    const auto turns = stitcher.add({.segments = {{0, 2, 4}}, .embeddings = {{4, {3, 4}}}}, 10);
    EXPECT_EQ(turns, (std::vector<SpeakerTurn>{{10, 12, c.expected}}));
  }
}

TEST(SpeakerStitcher, AMatchMovesTheVoiceToTheWeightedMeanOfItsSeconds) {
  SpeakerStitcher stitcher(0.5f);
  stitcher.add({.segments = {{0, 3, 0}}, .embeddings = {{0, {1, 0}}}}, 0);
  stitcher.add({.segments = {{0, 0.5, 1}, {1, 1.5, 1}}, .embeddings = {{1, {3, 4}}}}, 3);
  ASSERT_EQ(stitcher.known().size(), 1u);
  // ((1, 0) * 3 + (0.6, 0.8) * 1) / 4 = (0.9, 0.2), then unit length.
  const float length = std::sqrt(0.85f);
  expectVector(stitcher.known()[0].embedding, {0.9f / length, 0.2f / length});
  EXPECT_EQ(stitcher.known()[0].seconds, 4);
}

TEST(SpeakerStitcher, TheSpeakerWithMoreSecondsChoosesFirstAndEqualSecondsGoByFirstStart) {
  struct Case {
    const char* name;
    std::vector<Segment> segments;
    std::string speakerOfLocalOne;
  };
  // Both local speakers sound exactly like the one known speaker; only one may have it.
  const Case cases[] = {
      {"equal seconds, local 1 starts earlier", {{2, 14, 0}, {0, 12, 1}}, "Speaker 1"},
      {"equal seconds, local 0 starts earlier", {{0, 12, 0}, {2, 14, 1}}, "Speaker 2"},
      {"local 1 speaks longer though later", {{0, 5, 0}, {6, 14, 1}}, "Speaker 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SpeakerStitcher stitcher = knowing({{1, 0}}, 0.6f);
    const auto turns =
        stitcher.add({.segments = c.segments, .embeddings = {{0, {1, 0}}, {1, {1, 0}}}}, 0);
    ASSERT_EQ(turns.size(), 2u);
    EXPECT_EQ(turns[1].speaker, c.speakerOfLocalOne);
    EXPECT_NE(turns[0].speaker, turns[1].speaker);
    EXPECT_EQ(stitcher.known().size(), 2u);
  }
}

TEST(SpeakerStitcher, AContestedSpeakerGoesToTheLongerLocalAndTheOtherTakesTheNextOrIsNew) {
  // (4, 3) and (3, 4) are both most similar to Speaker 1's (0.8, 0.6): 1.0 and 0.96. (4, 3)
  // talks longer and takes it; (3, 4) is 0.8 to Speaker 2's (0, 1).
  SpeakerStitcher stitcher = knowing({{0.8f, 0.6f}, {0, 1}}, 0.75f);
  const auto turns = stitcher.add(
      {.segments = {{0, 2, 1}, {2, 12, 0}}, .embeddings = {{0, {4, 3}}, {1, {3, 4}}}}, 0);
  EXPECT_EQ(turns, (std::vector<SpeakerTurn>{{0, 2, "Speaker 2"}, {2, 12, "Speaker 1"}}));

  SpeakerStitcher strict = knowing({{0.8f, 0.6f}, {0, 1}}, 0.85f);
  const auto alone = strict.add(
      {.segments = {{0, 2, 1}, {2, 12, 0}}, .embeddings = {{0, {4, 3}}, {1, {3, 4}}}}, 0);
  EXPECT_EQ(alone, (std::vector<SpeakerTurn>{{0, 2, "Speaker 3"}, {2, 12, "Speaker 1"}}));
}

TEST(SpeakerStitcher, AKnownVoiceOfAnotherLengthIsNeverACandidate) {
  SpeakerStitcher stitcher = knowing({{1, 0}}, 0.0f);
  const auto turns = stitcher.add({.segments = {{0, 1, 0}}, .embeddings = {{0, {1, 0, 0}}}}, 0);
  EXPECT_EQ(turns, (std::vector<SpeakerTurn>{{0, 1, "Speaker 2"}}));
  EXPECT_EQ(stitcher.known()[0].embedding, (std::vector<float>{1, 0}));
  EXPECT_EQ(stitcher.known()[0].seconds, 1);
}

TEST(SpeakerStitcher, NewSpeakersOfABlockAreNumberedAfterTheKnownOnesByFirstStart) {
  SpeakerStitcher stitcher = knowing({{1, 0}, {0, 1}}, 0.99f);
  const auto turns = stitcher.add(
      {.segments = {{4, 5, 5}, {1, 2, 2}, {6, 7, 9}}, .embeddings = {{5, {1, 1}}, {2, {-1, 1}}}},
      0);
  // Local 9 has no embedding: its segment is dropped.
  EXPECT_EQ(turns, (std::vector<SpeakerTurn>{{4, 5, "Speaker 4"}, {1, 2, "Speaker 3"}}));
  EXPECT_EQ(stitcher.known().size(), 4u);
}

TEST(SpeakerStitcher, ABlockWithoutEmbeddingsLabelsEverythingSpeakerOneAndCreatesNobody) {
  SpeakerStitcher stitcher(0.6f);
  const auto turns = stitcher.add({.segments = {{0, 1, 0}, {1, 2, 3}}, .embeddings = {}}, 5);
  EXPECT_EQ(turns, (std::vector<SpeakerTurn>{{5, 6, "Speaker 1"}, {6, 7, "Speaker 1"}}));
  EXPECT_TRUE(stitcher.known().empty());
}

TEST(SpeakerStitcher, ASpeakerWithoutSegmentsWeighsOneSecondAndGivesNoTurn) {
  SpeakerStitcher stitcher(0.5f);
  EXPECT_TRUE(stitcher.add({.segments = {}, .embeddings = {{3, {1, 0}}}}, 0).empty());
  ASSERT_EQ(stitcher.known().size(), 1u);
  EXPECT_EQ(stitcher.known()[0].seconds, 1);

  // A later match without segments weighs 1.0 against the known second: an equal mean.
  EXPECT_TRUE(stitcher.add({.segments = {}, .embeddings = {{0, {0.6f, 0.8f}}}}, 0).empty());
  const float length = std::sqrt(0.8f * 0.8f + 0.4f * 0.4f);
  expectVector(stitcher.known()[0].embedding, {0.8f / length, 0.4f / length});
  EXPECT_EQ(stitcher.known()[0].seconds, 2);
}

TEST(SpeakerStitcher, SegmentsThatAddUpToNoTimeStillGiveAUsableVoice) {
  SpeakerStitcher stitcher(0.5f);
  stitcher.add({.segments = {{2, 2, 0}}, .embeddings = {{0, {1, 0}}}}, 0);
  stitcher.add({.segments = {{3, 3, 0}}, .embeddings = {{0, {0, 1}}}}, 0);  // new: 0 < 0.5
  stitcher.add({.segments = {{4, 4, 0}}, .embeddings = {{0, {1, 0}}}}, 0);
  ASSERT_EQ(stitcher.known().size(), 2u);
  EXPECT_EQ(stitcher.known()[0].embedding, (std::vector<float>{1, 0}));
  EXPECT_EQ(stitcher.known()[0].seconds, 2);
}

TEST(SpeakerStitcher, MergeFoldsTheFirstIntoTheSecondByWeightedMean) {
  SpeakerStitcher stitcher(2.0f);
  stitcher.add({.segments = {{0, 3, 0}}, .embeddings = {{0, {1, 0}}}}, 0);
  stitcher.add({.segments = {{0, 1, 0}}, .embeddings = {{0, {0, 1}}}}, 0);
  stitcher.add({.segments = {{0, 2, 0}}, .embeddings = {{0, {1, 0, 0}}}}, 0);

  stitcher.merge("Speaker 2", "Speaker 1");
  ASSERT_EQ(stitcher.known().size(), 2u);
  const float length = std::sqrt(10.0f);
  expectVector(stitcher.known()[0].embedding, {3 / length, 1 / length});
  EXPECT_EQ(stitcher.known()[0].seconds, 4);
  EXPECT_EQ(stitcher.known()[1].label, "Speaker 3");

  // Another length: the kept voice stays, the seconds still add up.
  stitcher.merge("Speaker 3", "Speaker 1");
  ASSERT_EQ(stitcher.known().size(), 1u);
  expectVector(stitcher.known()[0].embedding, {3 / length, 1 / length});
  EXPECT_EQ(stitcher.known()[0].seconds, 6);
}

TEST(SpeakerStitcher, MergeWithEqualOrUnknownLabelsChangesNothing) {
  SpeakerStitcher stitcher = knowing({{1, 0}, {0, 1}}, 0.6f);
  const auto before = stitcher.known();
  stitcher.merge("Speaker 1", "Speaker 1");
  stitcher.merge("Speaker 1", "Speaker 9");
  stitcher.merge("Speaker 9", "Speaker 2");
  EXPECT_EQ(stitcher.known(), before);
}

TEST(SpeakerStitcher, ANewSpeakerAfterAMergeNeverTakesALabelInUse) {
  SpeakerStitcher stitcher = knowing({{1, 0}, {0, 1}}, 0.99f);
  stitcher.merge("Speaker 1", "Speaker 2");
  const auto turns = stitcher.add({.segments = {{0, 1, 0}}, .embeddings = {{0, {-1, 0}}}}, 0);
  ASSERT_EQ(turns.size(), 1u);
  EXPECT_NE(turns[0].speaker, "Speaker 2");
  EXPECT_EQ(stitcher.embeddings().size(), 2u);
}

TEST(SpeakerStitcher, RenumberPutsTheGivenOrderFirstThenTheRestInTheirOrder) {
  struct Case {
    const char* name;
    std::vector<std::string> order;
    std::map<std::string, std::string> expected;
  };
  const Case cases[] = {
      {"empty order keeps the current order",
       {},
       {{"Speaker 1", "Speaker 1"}, {"Speaker 2", "Speaker 2"}, {"Speaker 3", "Speaker 3"}}},
      {"full order",
       {"Speaker 3", "Speaker 1", "Speaker 2"},
       {{"Speaker 3", "Speaker 1"}, {"Speaker 1", "Speaker 2"}, {"Speaker 2", "Speaker 3"}}},
      {"partial order with an unknown label",
       {"Guest", "Speaker 2"},
       {{"Speaker 2", "Speaker 1"}, {"Speaker 1", "Speaker 2"}, {"Speaker 3", "Speaker 3"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SpeakerStitcher stitcher = knowing({{1, 0}, {0, 1}, {-1, 0}}, 0.6f);
    const auto voices = stitcher.embeddings();
    EXPECT_EQ(stitcher.renumber(c.order), c.expected);
    ASSERT_EQ(stitcher.known().size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(stitcher.known()[i].label, "Speaker " + std::to_string(i + 1));
    }
    for (const auto& [old, renamed] : c.expected) {
      EXPECT_EQ(stitcher.embeddings().at(renamed), voices.at(old));
    }
  }
}

}  // namespace
}  // namespace nelva
