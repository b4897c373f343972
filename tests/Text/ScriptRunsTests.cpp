/*
 * Checks how text is sorted into Bengali and Latin. A character gets its script from its first
 * scalar, or none if it is neutral. The questions about whole texts, which script dominates, where
 * the runs lie and whether there is any Bengali, are then answered per character and not per
 * scalar, so vowel signs and joined consonants do not weigh extra.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "NelvaCore/Text/ScriptRuns.hpp"
#include "tests/Text/Spellings.hpp"

namespace nelva {
namespace {

using testing::bothSpellings;

// Latin is the catch-all: a CJK letter, a Devanagari digit and a private use scalar all land
// there. The dandas count as Bengali although their code points lie in the Devanagari block, so a
// plain test for the Bengali block would miss them.
TEST(ScriptRuns, ClassesACharacterByItsFirstScalar) {
  struct Case {
    const char* name;
    std::string character;
    std::optional<Script> script;
  };
  const Case cases[] = {
      {"danda", "\u0964", Script::bengali},
      {"double danda", "\u0965", Script::bengali},
      {"ASCII digit", "5", std::nullopt},
      {"Bengali digit", "\u09EB", Script::bengali},
      {"e with combining acute", "e\u0301", Script::latin},
      {"dollar sign", "$", std::nullopt},
      {"CJK letter", "\u4E2D", Script::latin},
      {"conjunct", "ক্ষ", Script::bengali},
      {"nukta alone", "\u09BC", Script::bengali},
      {"combining mark outside the Bengali block", "\u0301", Script::latin},
      {"Devanagari digit", "\u0967", Script::latin},
      {"vulgar fraction", "\u00BD", Script::latin},
      {"blank", " ", std::nullopt},
      {"no-break space", "\u00A0", std::nullopt},
      {"zero width joiner", "\u200D", std::nullopt},
      {"private use", "\uE000", Script::latin},
      {"empty", "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ScriptRuns::script(c.character), c.script);
  }
}

TEST(ScriptRuns, NeutralScalarsAreBlanksAsciiDigitsPunctuationSymbolsAndControls) {
  for (char32_t c : {U' ', U'\t', U'\n', char32_t{0xA0}, U'7', U'+', U'^', char32_t{0x20AC},
                     char32_t{0xA9}, U'-', U'!', char32_t{0x200C}, char32_t{0x0007}}) {
    // C++20 deletes stream output of char32_t, so the failing scalar is printed as a number.
    EXPECT_TRUE(ScriptRuns::isNeutral(c)) << static_cast<unsigned>(c);
  }
  // The danda is punctuation by Unicode category but must not be neutral, because it counts as
  // Bengali. Digits are neutral only in ASCII.
  for (char32_t c : {U'a', char32_t{0x09E7}, char32_t{0x0964}, char32_t{0x0967}, char32_t{0xE000},
                     char32_t{0x0378}, char32_t{0x0301}}) {
    EXPECT_FALSE(ScriptRuns::isNeutral(c)) << static_cast<unsigned>(c);
  }
}

// In "ab আমি" the Bengali part is two characters made of three scalars. Counting characters gives
// two against two and the tie goes to Latin; counting scalars would give Bengali. Text with no
// script at all is a tie at zero.
TEST(ScriptRuns, DominantScriptCountsCharactersAndGivesTiesToLatin) {
  struct Case {
    const char* name;
    std::string text;
    Script dominant;
  };
  const Case cases[] = {
      {"empty", "", Script::latin},
      {"neutral only", "12 . 3.", Script::latin},
      {"tie", "ab আমি", Script::latin},
      {"Bangla sentence", "আমি ভালো আছি", Script::bengali},
      // মি is one character: two Bengali against six Latin.
      {"vowel signs count once", "আমি office", Script::latin},
      // ক্ষ and মা: two Bengali against two Latin.
      {"a conjunct counts once", "ক্ষমা ok", Script::latin},
      {"Bengali digits count", "১২৩", Script::bengali},
      {"nukta letters", "আয়না x", Script::bengali},
  };
  for (const auto& c : cases) {
    for (const auto& spelling : bothSpellings) {
      SCOPED_TRACE(std::string(c.name) + ", " + spelling.name);
      EXPECT_EQ(ScriptRuns::dominantScript(spelling.spell(c.text)), c.dominant);
    }
  }
}

// Neutral characters stay with the run before them. At the start there is none, so they join the
// first run, and a text with nothing else becomes one Latin run.
TEST(ScriptRuns, SplitGivesRunsWithTheNeutralCharactersThatFollowThem) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<ScriptRun> runs;
  };
  const Case cases[] = {
      {"three runs",
       "hello আমি ok",
       {{Script::latin, "hello "}, {Script::bengali, "আমি "}, {Script::latin, "ok"}}},
      {"neutral only", "  42", {{Script::latin, "  42"}}},
      {"empty", "", {}},
      {"leading neutral joins the first run", "(আমি)", {{Script::bengali, "(আমি)"}}},
      {"punctuation follows its run",
       "আমি, ok! ১০টা",
       {{Script::bengali, "আমি, "}, {Script::latin, "ok! "}, {Script::bengali, "১০টা"}}},
      {"decomposed nukta stays in its run",
       "ok \u09AF\u09BC",
       {{Script::latin, "ok "}, {Script::bengali, "\u09AF\u09BC"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto runs = ScriptRuns::split(c.text);
    EXPECT_EQ(runs, c.runs);
    // Holds for each row: the runs joined give back the exact input, and neighbouring runs differ
    // in script, since equal ones would have been one run.
    std::string joined;
    for (std::size_t i = 0; i < runs.size(); ++i) {
      joined += runs[i].text;
      if (i > 0) {
        EXPECT_NE(runs[i].script, runs[i - 1].script);
      }
    }
    EXPECT_EQ(joined, c.text);
  }
}

TEST(ScriptRuns, ContainsBengaliLooksAtCharactersNotStrayScalars) {
  // A danda is enough without any Bengali letter. It is no combining mark, so it forms a character
  // of its own after "c", unlike the nukta below.
  EXPECT_TRUE(ScriptRuns::containsBengali("abc\u0964"));
  EXPECT_TRUE(ScriptRuns::containsBengali("x \u0965"));
  EXPECT_TRUE(ScriptRuns::containsBengali("ok মিটিং"));
  EXPECT_FALSE(ScriptRuns::containsBengali("abc 123"));
  EXPECT_FALSE(ScriptRuns::containsBengali(""));
  // The nukta here is a mark on a Latin letter; the character it belongs to is Latin.
  EXPECT_FALSE(ScriptRuns::containsBengali("a\u09BC"));
}

}  // namespace
}  // namespace nelva
