// The live transcript: stable word identities across recogniser updates, settling with its
// animation plan, frozen segments, and identities that survive a reset.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "NelvaCore/Dictation/LiveTranscript.hpp"
#include "NelvaCore/Foundation/UUID.hpp"
#include "NelvaCore/Text/TextTokens.hpp"

namespace nelva {
namespace {

TranscriptEvent volatileEvent(const std::string& segment, std::vector<std::string> texts) {
  Segment s{.id = segment, .language = SpokenLanguage::bangla};
  for (auto& text : texts) s.words.push_back(Word{.text = std::move(text)});
  return TranscriptEvent::makeVolatile(std::move(s));
}

TranscriptEvent finalEvent(const std::string& segment, std::vector<std::string> texts) {
  TranscriptEvent event = volatileEvent(segment, std::move(texts));
  event.kind = TranscriptEvent::Kind::final;
  event.segment.isFinal = true;
  return event;
}

std::vector<std::int64_t> ids(const LiveTranscript& transcript) {
  std::vector<std::int64_t> result;
  for (const LiveWord& word : transcript.words()) result.push_back(word.id);
  return result;
}

std::vector<std::string> texts(const LiveTranscript& transcript) {
  std::vector<std::string> result;
  for (const LiveWord& word : transcript.words()) result.push_back(word.text);
  return result;
}

SettleStep step(std::int64_t id, SettleStep::Kind kind, double delay) {
  return SettleStep{.wordID = id, .kind = std::move(kind), .delay = delay};
}

class LiveTranscriptTest : public ::testing::Test {
 protected:
  // ami bhat -> ami bhaat -> ami bhaat khai, all in one segment.
  void speakThreeWords() {
    transcript.apply(volatileEvent(segment, {"ami", "bhat"}));
    transcript.apply(volatileEvent(segment, {"ami", "bhaat"}));
    transcript.apply(volatileEvent(segment, {"ami", "bhaat", "khai"}));
  }

  LiveTranscript transcript;
  const std::string segment = makeUUID();
};

TEST_F(LiveTranscriptTest, WordsKeepTheirIdentitiesAcrossEventsOfOneSegment) {
  EXPECT_EQ(transcript.apply(volatileEvent(segment, {"ami", "bhat"})),
            (std::vector<WordDiffOp>{WordDiffOp::inserted(0), WordDiffOp::inserted(1)}));
  EXPECT_EQ(ids(transcript), (std::vector<std::int64_t>{0, 1}));
  for (const LiveWord& word : transcript.words()) {
    EXPECT_EQ(word.ink, Ink::wet);
    EXPECT_EQ(word.segment, segment);
  }

  EXPECT_EQ(transcript.apply(volatileEvent(segment, {"ami", "bhaat"})),
            (std::vector<WordDiffOp>{WordDiffOp::same(0, 0), WordDiffOp::changed(1, 1)}));
  EXPECT_EQ(ids(transcript), (std::vector<std::int64_t>{0, 1}));
  EXPECT_EQ(texts(transcript), (std::vector<std::string>{"ami", "bhaat"}));

  EXPECT_EQ(transcript.apply(finalEvent(segment, {"ami", "bhaat", "khai"})),
            (std::vector<WordDiffOp>{WordDiffOp::same(0, 0), WordDiffOp::same(1, 1),
                                     WordDiffOp::inserted(2)}));
  EXPECT_EQ(ids(transcript), (std::vector<std::int64_t>{0, 1, 2}));
  EXPECT_EQ(transcript.text(), "ami bhaat khai");
  EXPECT_FALSE(transcript.isAllDry());
}

TEST_F(LiveTranscriptTest, SettlingRestylesChangesAndDriesTheWords) {
  speakThreeWords();
  const auto steps = transcript.settle(segment, "Ami bhat khai.");
  EXPECT_EQ(steps, (std::vector<SettleStep>{
                       step(0, SettleStep::Restyle{}, 0.0),
                       step(1, SettleStep::CrossFade{"bhaat"}, LiveTranscript::staggerPerWord),
                       step(2, SettleStep::Restyle{}, 2 * LiveTranscript::staggerPerWord),
                   }));
  EXPECT_DOUBLE_EQ(steps[2].delay, 0.032);
  EXPECT_EQ(ids(transcript), (std::vector<std::int64_t>{0, 1, 2}));
  EXPECT_EQ(transcript.text(), "Ami bhat khai.");
  EXPECT_TRUE(transcript.isAllDry());
}

TEST_F(LiveTranscriptTest, ASettledSegmentIsFrozen) {
  speakThreeWords();
  transcript.settle(segment, "Ami bhat khai.");
  const LiveTranscript settled = transcript;

  EXPECT_TRUE(transcript.settle(segment, "something else").empty());
  EXPECT_TRUE(transcript.apply(volatileEvent(segment, {"late", "words"})).empty());
  EXPECT_TRUE(transcript.apply(finalEvent(segment, {"late"})).empty());
  EXPECT_EQ(transcript, settled);
}

TEST_F(LiveTranscriptTest, SettlingToAnEmptyTextFadesEveryWordOut) {
  speakThreeWords();
  const auto steps = transcript.settle(segment, "  ");
  EXPECT_EQ(steps, (std::vector<SettleStep>{
                       step(0, SettleStep::FadeOut{"ami"}, 0.0),
                       step(1, SettleStep::FadeOut{"bhaat"}, LiveTranscript::staggerPerWord),
                       step(2, SettleStep::FadeOut{"khai"}, 2 * LiveTranscript::staggerPerWord),
                   }));
  EXPECT_TRUE(transcript.words().empty());
}

TEST_F(LiveTranscriptTest, ADeletionDoesNotAdvanceTheCursorIntoTheNewWords) {
  transcript.apply(volatileEvent(segment, {"ami", "to", "bhat", "khai"}));
  // "to" goes; the words after it must still get their own identities.
  const auto steps = transcript.settle(segment, "ami bhat khabo");
  EXPECT_EQ(steps, (std::vector<SettleStep>{
                       step(0, SettleStep::Colour{}, 0.0),
                       step(1, SettleStep::FadeOut{"to"}, LiveTranscript::staggerPerWord),
                       step(2, SettleStep::Colour{}, 2 * LiveTranscript::staggerPerWord),
                       step(3, SettleStep::CrossFade{"khai"}, 3 * LiveTranscript::staggerPerWord),
                   }));
  EXPECT_EQ(ids(transcript), (std::vector<std::int64_t>{0, 2, 3}));
}

TEST_F(LiveTranscriptTest, SettlingASegmentWithoutWordsAppendsItsTextDry) {
  transcript.apply(volatileEvent(segment, {"ami"}));
  const std::string other = makeUUID();
  const auto steps = transcript.settle(other, "tumi jabe");
  EXPECT_EQ(steps, (std::vector<SettleStep>{
                       step(1, SettleStep::FadeIn{}, 0.0),
                       step(2, SettleStep::FadeIn{}, LiveTranscript::staggerPerWord),
                   }));
  ASSERT_EQ(transcript.words().size(), 3u);
  EXPECT_EQ(transcript.words()[0], (LiveWord{0, "ami", Ink::wet, segment}));
  EXPECT_EQ(transcript.words()[1], (LiveWord{1, "tumi", Ink::dry, other}));
  EXPECT_EQ(transcript.words()[2], (LiveWord{2, "jabe", Ink::dry, other}));
}

TEST_F(LiveTranscriptTest, DelaysGrowPerOpUpToTheCapFromTheThirteenthStep) {
  std::vector<std::string> twenty;
  for (int i = 0; i < 20; ++i) twenty.push_back("w" + std::to_string(i));
  const auto steps = transcript.settle(segment, TextTokens::joinWithSpaces(twenty));
  ASSERT_EQ(steps.size(), 20u);
  for (std::size_t j = 0; j < steps.size(); ++j) {
    SCOPED_TRACE(j);
    EXPECT_TRUE(std::holds_alternative<SettleStep::FadeIn>(steps[j].kind));
    if (j <= 12) {
      EXPECT_DOUBLE_EQ(steps[j].delay, 0.016 * static_cast<double>(j));
    } else {
      EXPECT_EQ(steps[j].delay, LiveTranscript::staggerMax);
    }
  }
  EXPECT_DOUBLE_EQ(steps[12].delay, 0.192);
}

TEST_F(LiveTranscriptTest, IdentitiesContinueAfterAReset) {
  speakThreeWords();
  transcript.reset();
  EXPECT_TRUE(transcript.words().empty());
  EXPECT_EQ(transcript.text(), "");
  EXPECT_TRUE(transcript.isAllDry());

  transcript.apply(volatileEvent(makeUUID(), {"abar"}));
  EXPECT_EQ(ids(transcript), (std::vector<std::int64_t>{3}));
}

TEST_F(LiveTranscriptTest, EqualityComparesTheIdentityCounterToo) {
  LiveTranscript fresh;
  speakThreeWords();
  transcript.reset();
  EXPECT_TRUE(fresh.words() == transcript.words());
  EXPECT_NE(fresh, transcript);
}

TEST_F(LiveTranscriptTest, SettleRemainingSettlesEveryWetWordWithOneText) {
  const std::string settled = makeUUID();
  transcript.apply(volatileEvent(settled, {"prothom"}));
  transcript.settle(settled, "Prothom.");
  transcript.apply(volatileEvent(segment, {"ami", "jabo"}));
  const std::string later = makeUUID();
  transcript.apply(volatileEvent(later, {"kal"}));

  const auto steps = transcript.settleRemaining("Ami jabo kal.");
  EXPECT_EQ(steps, (std::vector<SettleStep>{
                       step(1, SettleStep::Restyle{}, 0.0),
                       step(2, SettleStep::Colour{}, LiveTranscript::staggerPerWord),
                       step(3, SettleStep::Restyle{}, 2 * LiveTranscript::staggerPerWord),
                   }));
  EXPECT_EQ(transcript.text(), "Prothom. Ami jabo kal.");
  EXPECT_TRUE(transcript.isAllDry());
  EXPECT_EQ(transcript.words()[1].segment, segment);
  EXPECT_EQ(transcript.words()[3].segment, segment);
  EXPECT_EQ(transcript.words()[0].segment, settled);
}

TEST_F(LiveTranscriptTest, SettleRemainingKeepsSettledWordsBetweenWetOnes) {
  transcript.apply(volatileEvent(segment, {"ami", "jabo"}));
  const std::string middle = makeUUID();
  transcript.settle(middle, "Dhaka.");  // appended dry after the wet words
  const std::string later = makeUUID();
  transcript.apply(volatileEvent(later, {"kal"}));
  ASSERT_EQ(texts(transcript), (std::vector<std::string>{"ami", "jabo", "Dhaka.", "kal"}));

  const auto steps = transcript.settleRemaining("ami jabo kal");
  EXPECT_EQ(steps, (std::vector<SettleStep>{
                       step(0, SettleStep::Colour{}, 0.0),
                       step(1, SettleStep::Colour{}, LiveTranscript::staggerPerWord),
                       step(3, SettleStep::Colour{}, 2 * LiveTranscript::staggerPerWord),
                   }));
  // The settled word is not rewritten and the settled segment ends up in one piece.
  EXPECT_EQ(texts(transcript), (std::vector<std::string>{"ami", "jabo", "kal", "Dhaka."}));
  EXPECT_EQ(transcript.words()[3], (LiveWord{2, "Dhaka.", Ink::dry, middle}));
  EXPECT_TRUE(transcript.isAllDry());
}

TEST_F(LiveTranscriptTest, SettleRemainingWithNothingWetChangesNothing) {
  EXPECT_TRUE(transcript.settleRemaining("text").empty());
  EXPECT_EQ(transcript, LiveTranscript());

  transcript.apply(volatileEvent(segment, {"ami"}));
  transcript.settle(segment, "Ami");
  const LiveTranscript before = transcript;
  EXPECT_TRUE(transcript.settleRemaining("other").empty());
  EXPECT_EQ(transcript, before);
}

TEST(LiveTranscriptPlan, RefusesOpsThatDoNotFitTheWords) {
  const std::vector<LiveWord> none;
  const std::vector<WordDiffOp> same = {WordDiffOp::same(0, 0)};
  EXPECT_THROW(LiveTranscript::plan(same, none, none), std::invalid_argument);
  const std::vector<WordDiffOp> gone = {WordDiffOp::deleted(2)};
  const std::vector<LiveWord> one = {LiveWord{.id = 7, .text = "a"}};
  EXPECT_THROW(LiveTranscript::plan(gone, one, none), std::invalid_argument);
}

}  // namespace
}  // namespace nelva
