#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "NelvaCore/ReadAloud/ReadAloudText.hpp"
#include "NelvaCore/Text/Unicode.hpp"

namespace nelva {
namespace {

using Pieces = std::vector<std::string>;

std::string repeated(const std::string& unit, int times, const std::string& separator = " ") {
  std::string text;
  for (int i = 0; i < times; ++i) text += (i ? separator : "") + unit;
  return text;
}

TEST(ReadAloudPieces, CutsLinesIntoSentencesAndMergesShortOnes) {
  struct Case {
    std::string text;
    int maxLength;
    Pieces expected;
  };
  const std::vector<Case> cases = {
      {"", 200, {}},
      {"   \n\n", 200, {}},
      {"Hi.", 200, {"Hi."}},
      {"Hi. Ok. See you soon.", 200, {"Hi. Ok. See you soon."}},
      {"Wait?! Yes.", 200, {"Wait?! Yes."}},
      {"The price is 3.5 today.", 200, {"The price is 3.5 today."}},
      // "e.g." closes before the space; the short sentence rides along with the next one.
      {"e.g. this one here", 200, {"e.g. this one here"}},
      {"* • item one ☐ done #", 200, {"item one done"}},
      {"We met today. The plan is good!\r\nNext week we ship it.",
       200,
       {"We met today.", "The plan is good!", "Next week we ship it."}},
      {"আমরা আজ বসেছিলাম। কাল আবার কথা হবে।", 200, {"আমরা আজ বসেছিলাম।", "কাল আবার কথা হবে।"}},
      // Merged pieces of fewer than three words pass maxLength.
      {"aaaa, bbbb, cccc", 10, {"aaaa, bbbb, cccc"}},
      {"one two three\tfour,, five", 200, {"one two three four,, five"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ReadAloudText::pieces(c.text, c.maxLength), c.expected);
  }
}

TEST(ReadAloudPieces, LongSentencesAreCutAtCommasThenAtSpacesCountingCharacters) {
  // 50 five-character words: 299 characters without a comma.
  const std::string sentence = repeated("abcde", 50);
  const Pieces cut = ReadAloudText::pieces(sentence, 200);
  ASSERT_EQ(cut.size(), 2u);
  EXPECT_EQ(cut[0], repeated("abcde", 33));  // 33 × 6 − 1 = 197 characters
  EXPECT_EQ(cut[1], repeated("abcde", 17));

  // One word longer than the limit stays whole.
  const std::string word(250, 'x');
  EXPECT_EQ(ReadAloudText::pieces(word, 200), Pieces{word});

  // Bangla conjuncts are one character each: 150 "ক্ষ" (450 scalars) fit in 200 characters.
  const std::string conjuncts = repeated("ক্ষক্ষক্ষ", 50);  // 50 words, 199 characters
  ASSERT_EQ(Unicode::graphemeCount(conjuncts), 199u);
  EXPECT_EQ(ReadAloudText::pieces(conjuncts, 200), Pieces{conjuncts});

  // Comma groups: a group that would pass the limit is closed with its comma.
  const std::string clauses = repeated("alpha beta gamma", 3, ", ");  // 52 characters
  EXPECT_EQ(ReadAloudText::pieces(clauses, 40),
            (Pieces{"alpha beta gamma, alpha beta gamma,", "alpha beta gamma"}));
}

TEST(ReadAloudPieces, ReadingPiecesCutTheOpeningFiner) {
  const std::string text =
      "First we looked at the budget, then at the hiring plan, and then at the office move. "
      "Later we agreed on the dates for the launch and the review.";
  EXPECT_EQ(ReadAloudText::readingPieces(text, 0, 30), ReadAloudText::pieces(text, 200));

  const Pieces front = ReadAloudText::readingPieces(text, 40, 30);
  EXPECT_EQ(front, (Pieces{"First we looked at the budget,", "then at the hiring plan,",
                           "and then at the office move.",
                           "Later we agreed on the dates for the launch and the review."}));
  // frontLength below 1 still cuts (at single words) rather than looping.
  const Pieces tiny = ReadAloudText::readingPieces("one two three four five six", 10, 0);
  EXPECT_EQ(tiny, (Pieces{"one", "two", "three", "four", "five", "six"}));
}

TEST(ReadAloudPacing, SafeStartWaitsUntilNoPieceIsCaughtUp) {
  EXPECT_DOUBLE_EQ(ReadAloudText::safeStart({"abcd"}, 1, 0.6, 2, true), 1.2);
  EXPECT_DOUBLE_EQ(ReadAloudText::safeStart({}, 1, 0.6, 2, true), 0);
  // Pieces of 2 and 6 characters at 2 per second: 1 s and 3 s of audio.
  const Pieces pieces{"ab", "abcdef"};
  // One after another, the second is ready at 1.5 × 4 s = 6 s and played after 1 s.
  EXPECT_DOUBLE_EQ(ReadAloudText::safeStart(pieces, 1, 1.5, 2, true), 5);
  // Side by side, it is ready at 1.5 × 3 s = 4.5 s.
  EXPECT_DOUBLE_EQ(ReadAloudText::safeStart(pieces, 1, 1.5, 2, false), 3.5);
  // At double speed playback reaches it after 0.5 s.
  EXPECT_DOUBLE_EQ(ReadAloudText::safeStart(pieces, 2, 1.5, 2, true), 5.5);
  // A fast voice never makes playback wait.
  EXPECT_DOUBLE_EQ(ReadAloudText::safeStart(pieces, 1, 0, 2, true), 0);
}

TEST(ReadAloudPacing, MeasuredSlowdownIsSynthesisTimePerAudioSecondWithAMargin) {
  const Pieces pieces{"abcd", "ক্ষমা"};  // 4 and 2 characters
  EXPECT_DOUBLE_EQ(ReadAloudText::measuredSlowdown(pieces, 0, 5, 2), 0);
  EXPECT_DOUBLE_EQ(ReadAloudText::measuredSlowdown(pieces, 1, 1, 2), 1.15 / 2);
  EXPECT_DOUBLE_EQ(ReadAloudText::measuredSlowdown(pieces, 9, 7, 2), 7 * 1.15 / 3);
  EXPECT_DOUBLE_EQ(ReadAloudText::measuredSlowdown({"", " "}, 2, 1, 2), 1.15 / 0.5);
}

TEST(ReadAloudLanguage, TellsEnglishFromBanglaAndBanglish) {
  struct Case {
    std::string text;
    bool banglish;
    bool english;
  };
  const std::vector<Case> cases = {
      {"ami kal office e jabo", true, false},
      {"na", true, false},
      {"Ami", true, false},
      {"I am here na", false, true},
      {"please call me, we need to talk about it na", false, true},
      {"Hello there", false, true},
      {"", false, false},
      {"123", false, false},
      {"আমি", false, false},
      {"Meeting at 10.\nami ashbo", true, false},
      {"café ami tumi", true, false},                    // "café" is no Latin-letter word
      {"The client said na.\nWe agree.", false, false},  // one short line decides
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ReadAloudText::looksBanglish(c.text), c.banglish);
    EXPECT_EQ(ReadAloudText::isEnglish(c.text), c.english);
  }
}

TEST(ReadAloudLanguage, BanglaBlockBounds) {
  EXPECT_TRUE(ReadAloudText::hasBangla("Room ৫"));
  EXPECT_TRUE(ReadAloudText::hasBangla("\u0980"));
  EXPECT_TRUE(ReadAloudText::hasBangla("x\u09FF"));
  EXPECT_FALSE(ReadAloudText::hasBangla("\u097F\u0A00"));
}

TEST(ReadAloudForVoice, SpellsDigitsAndDecimalPointsForABanglaVoice) {
  struct Case {
    std::string text;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"Room 12", "Room 12"},         {"মূল্য 2.50", "মূল্য ২ দশমিক ৫০"},
      {"3.5 কেজি", "৩ দশমিক ৫ কেজি"}, {"শেষ.", "শেষ."},
      {"৩.৫ কেজি", "৩ দশমিক ৫ কেজি"},  // Bangla digits are numbers too
      {".5 ও 5.", ".৫ ও ৫."},         {"১২৩", "১২৩"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ReadAloudText::forVoice(c.text), c.expected);
  }
}

}  // namespace
}  // namespace nelva
