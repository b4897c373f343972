// The checks a translated line must pass and the speaker labels put back into it.

#include <gtest/gtest.h>

#include <string>

#include "NelvaCore/Meetings/Notes/NotesWriter.hpp"

namespace nelva {
namespace {

// Each row breaks or keeps one rule. Numbers must appear as digits, in either script and in the
// source's order; a weekday may be in either language but may be neither lost nor added. Returning
// the source unchanged passes at three words and fails at five, even when only the letter case
// differs.
TEST(NotesUntranslated, RejectsLinesThatLoseOrChangeWhatTheSourceSays) {
  using L = NotesLanguage;
  struct Case {
    const char* name;
    std::string source;
    std::string output;
    NotesLanguage language;
    // True when the output must be refused, which is also what untranslated returns.
    bool rejected;
  };
  const Case cases[] = {
      {"empty output", "Budget approved", " \n", L::bangla, true},
      {"Bengali script in romanised Banglish", "Ok", "ঠিক", L::romanBanglish, true},
      {"romanised Banglish in Latin letters", "Budget approved today", "Budget aj approve holo",
       L::romanBanglish, false},
      {"number written as a word", "Hire 5 testers", "পাঁচজন tester নিয়োগ", L::bangla, true},
      {"Bengali digit for the same number", "Hire 5 testers", "৫ জন tester নিয়োগ", L::bangla,
       false},
      {"numbers in another order", "From 3 to 4", "৪ থেকে ৩", L::bangla, true},
      {"weekday kept in Bangla", "Ship on Friday", "শুক্রবার ship", L::bangla, false},
      {"weekday kept in English", "Ship on Friday", "Friday-তে ship", L::banglish, false},
      {"weekday lost", "Ship on Friday", "ship করা হবে", L::bangla, true},
      {"weekday added in Bangla", "Ship soon", "সোমবার ship", L::bangla, true},
      {"weekday added in English", "Ship soon", "Monday ship", L::bangla, true},
      {"short source left in English", "Budget approved today", "Budget approved today", L::bangla,
       false},
      {"long source left in English", "The budget was approved today",
       "The budget was approved today", L::bangla, true},
      {"long source left in English for Banglish", "The budget was approved today",
       "The budget was approved today", L::banglish, true},
      {"long source unchanged in romanised Banglish", "The budget was approved today",
       "the budget WAS approved today", L::romanBanglish, true},
      {"output far too short", "Ask the team about the 40 offers", "৪০ টা", L::bangla,
       true},  // 4 characters for 32
      {"output far too long", "We will send it",
       "কককককককককককককককককককককককককককককককককককককককককককককককককককককককককককককককককককককককককককককককককককককককক",
       L::bangla, true},  // 88 characters for 15
      {"length within bounds", "We will send it", "আমরা পাঠাব", L::bangla, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // In the row that is far too short, the number 40 survives as ৪০, so only the length can
    // reject it: 4 characters against 0.35 × 32 = 11.2.
    EXPECT_EQ(NotesWriter::untranslated(c.source, c.output, c.language), c.rejected);
  }
}

TEST(NotesUntranslated, LengthBoundsCountCharacters) {
  // "কা" is one character of two scalars.
  const auto characters = [](int count) {
    std::string text;
    // Each pass adds one character but two scalars and six UTF-8 bytes, so counting anything other
    // than characters moves both bounds.
    for (int i = 0; i < count; ++i) text += "কা";
    return text;
  };
  // A source of 40 characters in 4 words: below 0.35 × 40 = 14 characters is too short, above
  // 3 × 40 + 20 = 140 too long.
  const std::string source = "aaaaaaaaa bbbbbbbbb ccccccccc dddddddddd";
  // Stops the test if the source is edited to another length, because the limits 14 and 140 below
  // are worked out from 40.
  ASSERT_EQ(source.size(), 40u);
  EXPECT_TRUE(NotesWriter::untranslated(source, characters(10), NotesLanguage::bangla));
  // 13 characters are 26 scalars, so a count of scalars would wrongly pass the lower bound of 14.
  EXPECT_TRUE(NotesWriter::untranslated(source, characters(13), NotesLanguage::bangla));
  EXPECT_FALSE(NotesWriter::untranslated(source, characters(14), NotesLanguage::bangla));
  // Both bounds are inclusive: exactly 14 and exactly 140 characters are accepted.
  EXPECT_FALSE(NotesWriter::untranslated(source, characters(140), NotesLanguage::bangla));
  EXPECT_TRUE(NotesWriter::untranslated(source, characters(141), NotesLanguage::bangla));
}

TEST(NotesSpeakerLabels, BengaliLabelsBecomeSpeakerAndASCIIDigits) {
  struct Case {
    std::string text;
    std::string expected;
  };
  // The gap before the number may be missing or several spaces wide and becomes a single space, as
  // in স্পিকার১২ to "Speaker 12". The word without a number stays as it is, since it may be
  // ordinary text.
  const Case cases[] = {
      {"স্পিকার ৩ পাঠাবে", "Speaker 3 পাঠাবে"},
      {"স্পিকার১২ আর স্পিকার 4 বলবে", "Speaker 12 আর Speaker 4 বলবে"},
      {"স্পিকার  \u09E7\u09E6", "Speaker 10"},
      {"স্পিকার আসবে", "স্পিকার আসবে"},
      {"Speaker 2 will call", "Speaker 2 will call"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(NotesWriter::speakerLabelsRestored(c.text), c.expected);
  }
}

}  // namespace
}  // namespace nelva
