// The dictation tally and its milestones, the word count, Bangla numerals and the thanks test.

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "NelvaCore/Dictation/BanglaNumerals.hpp"
#include "NelvaCore/Dictation/DictationTally.hpp"
#include "NelvaCore/Dictation/Gratitude.hpp"

namespace nelva {
namespace {

// Joins with single spaces, so the text holds exactly count words: 0 gives an empty text, 3 gives
// "kotha kotha kotha".
std::string wordsOf(std::int64_t count) {
  std::string text;
  for (std::int64_t i = 0; i < count; ++i) text += i == 0 ? "kotha" : " kotha";
  return text;
}

TEST(DictationWords, CountsNumbersWithSeparatorsAndJoinedWords) {
  struct Case {
    const char* text;
    std::int64_t words;
  };
  // A mark joins only what stands on both sides of it: the comma keeps 1,000 one number and the
  // hyphen keeps e-mail one word, while the hyphen in "end- of" joins nothing and marks on their
  // own count as no word.
  const Case cases[] = {
      {"", 0},
      {"   \n\t ", 0},
      {"Hello, world", 2},
      {"1,000 taka", 2},
      {"3.14", 1},
      {"3.14abc", 2},  // the number fails before a letter: "3" and "14abc"
      {"don't stop", 2},
      {"it\u2019s fine", 2},
      {"e-mail", 1},
      {"well\u2010known non\u2011stop", 2},
      {"end- of", 2},
      {"- -- ' \u2019", 0},
      {"\u0986\u09AE\u09BF \u09AD\u09BE\u09A4 \u0996\u09BE\u0987", 3},  // আমি ভাত খাই
      {"\u0995\u09CD\u09B7\u09AE\u09BE \u09B0\u200D\u09CD\u09AF\u09BE\u09AC", 2},  // joiners stay
      {"\u09E7\u09E6,\u09E6\u09E6\u09E6 \u099F\u09BE\u0995\u09BE", 2},  // ১০,০০০ টাকা
      {"meeting-\u098F call", 2},
      {"v2.0 release", 3},  // "v2", then "0" after the dot
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(DictationWords::count(c.text), c.words);
    EXPECT_EQ(DictationTally::wordCount(c.text), c.words);
  }
}

TEST(DictationTally, TheFirstDictationIsItsOwnMilestone) {
  DictationTally tally{.dictations = 0, .words = 0};
  // 1200 words also pass the 1000 mark, but add returns at most one milestone and the first
  // dictation takes precedence.
  EXPECT_EQ(tally.add(wordsOf(1200)), Milestone::firstDictation());
  EXPECT_EQ(tally, (DictationTally{.dictations = 1, .words = 1200}));
  // The 1,000 mark was passed by the first dictation and is never reported.
  EXPECT_EQ(tally.add(wordsOf(10)), std::nullopt);
  // An empty text still counts as a dictation: the totals end at 3 dictations and 1200 + 10 + 0 =
  // 1210 words.
  EXPECT_EQ(tally.add(""), std::nullopt);
  EXPECT_EQ(tally, (DictationTally{.dictations = 3, .words = 1210}));
}

TEST(DictationTally, WordMarksAreReportedOnceAndOnlyTheLargestPassed) {
  struct Case {
    std::int64_t before;
    std::int64_t added;
    std::optional<Milestone> milestone;
  };
  // A mark is reported when the total goes from below it to it or beyond: 999 + 1 lands exactly on
  // 1000 and counts, while 1000 + 3 starts on it and does not. 900 + 4500 = 5400 crosses both 1000
  // and 5000, and only 5000 is returned.
  const Case cases[] = {
      {998, 5, Milestone::words(1000)},
      {1003, 5, std::nullopt},
      {1000, 3, std::nullopt},  // already reached
      {999, 1, Milestone::words(1000)},
      {900, 4500, Milestone::words(5000)},
      {9999, 1, Milestone::words(10000)},
      {24000, 26000, Milestone::words(50000)},
      {99990, 20, Milestone::words(100000)},
      {100000, 500000, std::nullopt},  // nothing above 100,000
      {0, 0, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.before) + " + " + std::to_string(c.added));
    // Four earlier dictations keep the first-dictation milestone out of these cases, including the
    // one that starts at 0 words.
    DictationTally tally{.dictations = 4, .words = c.before};
    EXPECT_EQ(tally.add(wordsOf(c.added)), c.milestone);
    EXPECT_EQ(tally.words, c.before + c.added);
    EXPECT_EQ(tally.dictations, 5);
  }
}

TEST(DictationTally, CountsStopAtTheTopOfTheRange) {
  // Three words on top of the maximum less one would overflow, which is undefined for signed
  // integers, so both counts are expected to stay at the maximum.
  DictationTally tally{.dictations = std::numeric_limits<std::int64_t>::max(),
                       .words = std::numeric_limits<std::int64_t>::max() - 1};
  EXPECT_EQ(tally.add("ek dui tin"), std::nullopt);
  EXPECT_EQ(tally.dictations, std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(tally.words, std::numeric_limits<std::int64_t>::max());
}

TEST(DictationTally, JsonHasBothKeysAsIntegers) {
  const DictationTally tally{.dictations = 12, .words = 3400};
  Json json;
  to_json(json, tally);
  EXPECT_EQ(json, (Json{{"dictations", 12}, {"words", 3400}}));
  EXPECT_EQ(json.get<DictationTally>(), tally);
  // Each of these has one thing wrong: a missing key, a fraction or a number held in a string.
  // Decoding must refuse them rather than cut 1.5 to 1 or convert "12".
  for (const Json& bad :
       {Json{{"dictations", 12}}, Json{{"words", 3400}}, Json{{"dictations", 1.5}, {"words", 3}},
        Json{{"dictations", "12"}, {"words", 3}}}) {
    SCOPED_TRACE(bad.dump());
    EXPECT_THROW((void)bad.get<DictationTally>(), JsonDecodingError);
  }
}

TEST(Milestone, CelebrationLines) {
  EXPECT_EQ(Milestone::firstDictation().english(), "Your first dictation");
  EXPECT_EQ(Milestone::firstDictation().bangla(), "প্রথম কথা!");
  // The English line groups digits as the given locale does, hence the dot for de_DE; the Bangla
  // line takes no locale.
  EXPECT_EQ(Milestone::words(5000).english("en_US"), "5,000 words dictated");
  EXPECT_EQ(Milestone::words(100000).english("de_DE"), "100.000 words dictated");
  EXPECT_EQ(Milestone::words(5000).bangla(), "৫,০০০ শব্দ!");
  EXPECT_EQ(Milestone::words(25000).bangla(), "২৫,০০০ শব্দ!");
  EXPECT_NE(Milestone::words(1000), Milestone::words(5000));
  EXPECT_NE(Milestone::words(1000), Milestone::firstDictation());
  // Without a locale the process's is used; the number is in it either way.
  EXPECT_NE(Milestone::words(1000).english().find(" words dictated"), std::string::npos);
}

TEST(BanglaNumerals, BanglaDigitsWithIndianGrouping) {
  struct Case {
    std::int64_t value;
    const char* text;
  };
  // The last three digits form one group and the rest go in pairs, so 1234567 is grouped as
  // 12,34,567. The smallest value is the hard case: its magnitude does not fit in std::int64_t, so
  // plain negation would overflow.
  const Case cases[] = {
      {0, "০"},
      {7, "৭"},
      {999, "৯৯৯"},
      {1000, "১,০০০"},
      {25000, "২৫,০০০"},
      {100000, "১,০০,০০০"},
      {1234567, "১২,৩৪,৫৬৭"},
      {12345678, "১,২৩,৪৫,৬৭৮"},
      {-100000, "-১,০০,০০০"},
      {-5, "-৫"},
      {std::numeric_limits<std::int64_t>::max(), "৯২,২৩,৩৭,২০,৩৬,৮৫,৪৭,৭৫,৮০৭"},
      {std::numeric_limits<std::int64_t>::min(), "-৯২,২৩,৩৭,২০,৩৬,৮৫,৪৭,৭৫,৮০৮"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(BanglaNumerals::format(c.value), c.text);
  }
}

TEST(Gratitude, ThanksInBanglaOrToTheProductByName) {
  struct Case {
    const char* text;
    bool thanks;
  };
  // The Bangla word is enough alone; English thanks must be followed by the full name, in one word
  // or two and in upper or lower case. The reverse order or half the name fails. Punctuation,
  // hyphens, the no-break space and digits separate words, so "thank2you" reads as "thank you".
  const Case cases[] = {
      {"Thanks, Quennavale!", true},
      {"thank you kwenna vale", true},
      {"thank you, kwennavale", true},
      {"Thank you QUENNA VALE for this", true},
      {"ok thanks\u00A0quennavale", true},
      {"\u09A7\u09A8\u09CD\u09AF\u09AC\u09BE\u09A6", true},  // ধন্যবাদ
      {"\u0986\u09AA\u09A8\u09BE\u0995\u09C7 \u09A7\u09A8\u09CD\u09AF\u09AC\u09BE\u09A6", true},
      {"thank you", false},
      {"Quennavale thanks you", false},
      {"thanks, quenna", false},
      {"thank-you-quennavale", true},
      {"thank2you quennavale", true},  // digits separate words too
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Gratitude::isThanks(c.text), c.thanks);
  }
}

}  // namespace
}  // namespace nelva
