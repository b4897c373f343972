/*
 * Checks how raw text is turned into cleaned text: filler words are dropped, spoken corrections
 * carried out, the words joined again with single blanks and a leading capital kept. Most suites
 * are tables handed to expectCleaned, which runs the whole path from string to string. The later
 * ones call the static steps on word lists, so a failure can be pinned to finding a cue, dropping
 * the phrase before it or removing fillers. The last test ties each cleanup level to its pair of
 * options and to its name in JSON.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "NelvaCore/Text/RuleCleaner.hpp"
#include "NelvaCore/Text/TextTokens.hpp"
#include "tests/Text/Spellings.hpp"

namespace nelva {
namespace {

using testing::bothSpellings;
using Words = std::vector<std::string>;

constexpr RuleCleaner::Options bothOn{.removeFillers = true, .applySelfCorrections = true};
constexpr RuleCleaner::Options fillersOnly{.removeFillers = true, .applySelfCorrections = false};
constexpr RuleCleaner::Options correctionsOnly{.removeFillers = false,
                                               .applySelfCorrections = true};
// Rests on the default member values. The verbatim row below keeps "Um" and "uh" under these
// options, so removeFillers has to default to false.
constexpr RuleCleaner::Options bothOff{};

struct CleanCase {
  const char* name;
  std::string text;
  RuleCleaner::Options options;
  std::string cleaned;
};

// Every row is run in both spellings of its text; the answer keeps the caller's spelling.
void expectCleaned(const std::vector<CleanCase>& cases) {
  for (const auto& c : cases) {
    for (const auto& spelling : bothSpellings) {
      SCOPED_TRACE(std::string(c.name) + ", " + spelling.name);
      RuleCleaner cleaner(c.options);
      // The expected text is spelled the same way as the input. A cleaner that normalised its
      // output to one form would therefore fail one of the two passes wherever the cleaned text
      // holds a letter from the spelling table.
      EXPECT_EQ(cleaner.clean(spelling.spell(c.text)), spelling.spell(c.cleaned));
    }
  }
}

TEST(RuleCleaner, EmptyAndBlankTextsCleanToNothing) {
  expectCleaned({
      {"empty", "", bothOn, ""},
      {"spaces only", "   \t\n ", bothOn, ""},
      {"empty verbatim", "", bothOff, ""},
  });
}

// A word is compared without its trailing marks, so "Uh," is a filler, while "(um)" keeps its
// bracket and matches nothing. Words are split at whitespace and joined again even with both rules
// off, which is why the double blank and the newline in the verbatim row become single blanks.
TEST(RuleCleaner, DropsEnglishAndBanglaFillers) {
  expectCleaned({
      {"English fillers", "Um I think uh we should go", bothOn, "I think we should go"},
      {"verbatim keeps every word but joins again", "Um I think  uh\nwe should go", bothOff,
       "Um I think uh we should go"},
      {"English fillers compare lowercased", "UMM okay Uh, fine", fillersOnly, "Okay fine"},
      {"every English filler", "a um b umm c uh d uhh e erm f", fillersOnly, "a b c d e f"},
      {"filler inside a word is no filler", "umbrella uh-huh", fillersOnly, "umbrella uh-huh"},
      {"leading punctuation is part of the core", "(um) yes", fillersOnly, "(um) yes"},
      {"Bangla fillers", "আমি উম যাব উমম কাল উম্ না আম্ হ্যাঁ অ্যাম্ ঠিক", fillersOnly,
       "আমি যাব কাল না হ্যাঁ ঠিক"},
      {"iye in either nukta spelling", "আমি ইয়ে যাব ই\u09DFে যাব", fillersOnly, "আমি যাব যাব"},
      {"Bangla fillers compare as they are", "উম, ঠিক", fillersOnly, "ঠিক"},
  });
}

// This word also has an ordinary use, so position decides: it goes when it stands next to another
// of its kind or follows a dropped filler. Marks between repeats do not break the run. A repeated
// run is dropped together with its danda, unlike the single fillers of the next test, which hand
// theirs on.
TEST(RuleCleaner, ManeIsAFillerOnlyWhenRepeatedOrAfterAFiller) {
  expectCleaned({
      {"alone it stays", "আমি মানে যাব", fillersOnly, "আমি মানে যাব"},
      {"twice is dropped whole", "আমি মানে মানে যাব", fillersOnly, "আমি যাব"},
      {"a run of three goes whole", "আমি মানে, মানে মানে। যাব", fillersOnly, "আমি যাব"},
      {"after another filler", "আমি উম মানে যাব", fillersOnly, "আমি যাব"},
      {"after a filler run", "উম মানে মানে", fillersOnly, ""},
      {"a run takes its sentence end with it", "আমি গেলাম মানে মানে।", fillersOnly, "আমি গেলাম"},
      {"separated by a word, each stays", "মানে আমি মানে", fillersOnly, "মানে আমি মানে"},
  });
}

TEST(RuleCleaner, AFillerHandsItsSentenceEndToTheWordBefore) {
  expectCleaned({
      {"full stop moves", "I went, um. Then left", fillersOnly, "I went. Then left"},
      {"last of several marks moves", "really um?! yes", fillersOnly, "really! yes"},
      {"danda moves", "আমি গেলাম উম। তারপর", fillersOnly, "আমি গেলাম। তারপর"},
      {"a comma does not move", "we, uh, should", fillersOnly, "we, should"},
      {"at the very start it is lost", "Um. Hello", fillersOnly, "Hello"},
      {"the word before loses its own marks", "done; uh.", fillersOnly, "done."},
  });
}

// A correction removes the cue and the phrase before it. With no clause mark near, that is one
// word: "five" goes and "Meet at six" remains. After a comma it is everything back to the comma,
// but at most four words; with "a b c d e" the phrase is too long, so only "e" is dropped. If the
// words on both sides of the gap are then equal, as in "to" and "to Karim", one of them goes.
TEST(RuleCleaner, CarriesOutSpokenSelfCorrections) {
  // The row with "five um no wait six" fixes the order of the steps. Were corrections carried out
  // first, "um" would be the word taken back and "Meet at five six" would remain. The "i mean"
  // rows need an ASCII comma before or after the cue, because the same words are also ordinary
  // speech.
  expectCleaned({
      {"one word taken back", "Meet at five no wait six", bothOn, "Meet at six"},
      {"take-back stops at a comma", "Call Rahim, Karim and Salim no wait Jamal", bothOn,
       "Call Rahim, Jamal"},
      {"a full stop limits it to one word", "I am done. Call Rahim no wait Karim", bothOn,
       "I am done. Call Karim"},
      {"question mark limits too", "Done? Call Rahim no wait Karim", bothOn, "Done? Call Karim"},
      {"semicolon opens a clause", "Buy milk; eggs no wait bread", bothOn, "Buy milk; bread"},
      {"em dash opens a clause", "Buy milk\u2014 eggs no wait bread", bothOn,
       "Buy milk\u2014 bread"},
      {"four words after a comma are taken back", "Call Rahim, a b c d no wait Jamal", bothOn,
       "Call Rahim, Jamal"},
      {"five words after a comma are too many", "Call Rahim, a b c d e no wait Jamal", bothOn,
       "Call Rahim, a b c d Jamal"},
      {"the last word's own comma plays no part", "Call Rahim, Karim, no wait Jamal", bothOn,
       "Call Rahim, Jamal"},
      {"a repeated word stands once", "send it to Rahim no wait to Karim", bothOn,
       "send it to Karim"},
      {"Bangla cue", "আমি কাল না না আজ যাব", bothOn, "আমি আজ যাব"},
      {"cue at the very start is no correction", "No wait, this works", bothOn,
       "No wait, this works"},
      {"cue at the very end", "call Rahim no wait", bothOn, "call"},
      {"cue words compare in normal form", "Five, NO WAIT! six", bothOn, "Six"},
      {"i mean with a comma before", "Send it to Rahim, i mean Karim", bothOn, "Send it to Karim"},
      {"i mean with a comma after", "Send it to Rahim i mean, Karim", bothOn, "Send it to Karim"},
      {"i mean without a comma is speech", "Rahim i mean Karim", bothOn, "Rahim i mean Karim"},
      {"only the ASCII comma counts", "Rahim\uFF0C i mean Karim", bothOn,
       "Rahim\uFF0C i mean Karim"},
      {"corrections off", "Meet at five no wait six", fillersOnly, "Meet at five no wait six"},
      {"fillers go first", "Meet at five um no wait six", bothOn, "Meet at six"},
      {"fillers off", "Meet um at five no wait six", correctionsOnly, "Meet um at six"},
  });
}

// Each correction takes back the one word before its cue, so w0 gives way to w1, w1 to w2, and
// after eight rounds w8 stands alone. The limit counts corrections carried out, and a further cue
// is left in the text as plain words.
TEST(RuleCleaner, CarriesOutAtMostEightCorrections) {
  std::string eight = "w0";
  for (int k = 1; k <= 8; ++k) eight += " no wait w" + std::to_string(k);
  std::string nine = eight + " no wait w9";
  expectCleaned({
      {"eight cues", eight, bothOn, "w8"},
      {"the ninth cue stays", nine, bothOn, "w8 no wait w9"},
  });
}

// The capital is restored only if the text began with one and its first word was lost. In the
// decomposed spelling the new first letter is a plain e followed by an accent, so the raise has to
// work there too. Digits and Bengali letters have no case and pass through unchanged.
TEST(RuleCleaner, KeepsALeadingCapital) {
  expectCleaned({
      {"capital moves to the new first word", "Um okay", bothOn, "Okay"},
      {"decomposed capital", "Um \u00E9clair", bothOn, "\u00C9clair"},
      {"no capital to keep", "um okay", bothOn, "okay"},
      {"a digit is left as it is", "Um 5 apples", bothOn, "5 apples"},
      {"a Bangla start is left as it is", "Um আমি", bothOn, "আমি"},
      {"the first letter is raised even in iPhone", "Uh iPhone works", bothOn, "IPhone works"},
  });
}

// A match holds the index of the first cue word and the number of words in the cue. The search
// starts at index 1, since a cue at the start has nothing before it to take back. Position
// outranks table order: না না at 1 wins over "no wait" at 3, although cues() lists "no wait"
// first. A cue that lacks its comma is passed over and the search goes on, which gives {4, 2} in
// the last row.
TEST(RuleCleaner, FindCueTakesTheEarliestPositionAfterTheFirstWord) {
  struct Case {
    const char* name;
    Words words;
    std::optional<RuleCleaner::CueMatch> match;
  };
  const Case cases[] = {
      {"too short", {"wait"}, std::nullopt},
      {"cue at the first word only", {"no", "wait"}, std::nullopt},
      {"cue cut off by the end", {"a", "no"}, std::nullopt},
      {"earliest of two cues", {"a", "না", "না", "no", "wait"}, RuleCleaner::CueMatch{1, 2}},
      {"comma before", {"Rahim,", "i", "mean", "Karim"}, RuleCleaner::CueMatch{1, 2}},
      {"comma after", {"Rahim", "I", "Mean,", "Karim"}, RuleCleaner::CueMatch{1, 2}},
      {"comma needed", {"Rahim", "i", "mean", "Karim"}, std::nullopt},
      {"other marks are no comma", {"Rahim;", "i", "mean.", "Karim"}, std::nullopt},
      {"comma cue skipped, later cue found",
       {"a", "i", "mean", "b", "no", "wait"},
       RuleCleaner::CueMatch{4, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RuleCleaner::findCue(c.words), c.match);
  }
  // The text form follows the same first-word rule as findCue, so a bare "no wait" does not count.
  EXPECT_TRUE(RuleCleaner::hasCorrectionCue("Rahim no wait Karim"));
  EXPECT_FALSE(RuleCleaner::hasCorrectionCue("no wait"));
  EXPECT_FALSE(RuleCleaner::hasCorrectionCue(""));
}

// The input is the words ahead of the cue, and the last of them goes in each row that has one.
// Looking back from there, the nearest mark decides. A clause mark such as a comma or colon drops
// all words after it, up to four; a sentence end, no mark or a longer phrase drops just one. So
// {"a", "b.", "c", "d"} keeps "c", while a comma in place of the full stop would not.
TEST(RuleCleaner, DropCorrectedPhraseStopsAtClauseAndSentenceEnds) {
  struct Case {
    const char* name;
    Words before;
    Words kept;
  };
  const Case cases[] = {
      {"no words", {}, {}},
      {"one word", {"a"}, {}},
      {"no punctuation", {"a", "b", "c"}, {"a", "b"}},
      {"comma", {"a", "b,", "c", "d"}, {"a", "b,"}},
      {"colon", {"a:", "b"}, {"a:"}},
      {"full stop", {"a", "b.", "c", "d"}, {"a", "b.", "c"}},
      {"danda", {"a", "b\u0964", "c", "d"}, {"a", "b\u0964", "c"}},
      {"nearest mark decides", {"a.", "b,", "c"}, {"a.", "b,"}},
      {"a mark that ends neither", {"a", "(b)", "c"}, {"a", "(b)"}},
      {"exactly four after the comma", {"a,", "b", "c", "d", "e"}, {"a,"}},
      {"five after the comma", {"a,", "b", "c", "d", "e", "f"}, {"a,", "b", "c", "d", "e"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RuleCleaner::dropCorrectedPhrase(c.before), c.kept);
  }
}

// Fillers have to be removed before corrections are applied, as clean() does. The first step
// leaves "send it to Rahim no wait to Karim", the second drops "Rahim" with the cue and merges the
// doubled "to". Neither step restores the capital of "Um", so "send" stays lowercase here.
TEST(RuleCleaner, StaticStepsWorkOnWordLists) {
  Words words = TextTokens::words("Um send it to Rahim no wait uh to Karim");
  Words cleaned = RuleCleaner::applySelfCorrections(RuleCleaner::removeFillers(words));
  EXPECT_EQ(cleaned, (Words{"send", "it", "to", "Karim"}));
}

TEST(RuleCleaner, TablesHoldTheirWords) {
  EXPECT_EQ(RuleCleaner::englishFillers().size(), 5u);
  EXPECT_EQ(RuleCleaner::banglaFillers().size(), 6u);
  EXPECT_TRUE(RuleCleaner::banglaFillers().contains("ই\u09DFে"));
  EXPECT_TRUE(RuleCleaner::repeatedOnlyFillers().contains("মানে"));
  // Asserted, not just expected, because the lines below index the list and would read past its
  // end if it were shorter.
  ASSERT_EQ(RuleCleaner::cues().size(), 3u);
  EXPECT_EQ(RuleCleaner::cues()[0].words, (Words{"no", "wait"}));
  EXPECT_EQ(RuleCleaner::cues()[1].words, (Words{"না", "না"}));
  EXPECT_EQ(RuleCleaner::cues()[2].words, (Words{"i", "mean"}));
  EXPECT_FALSE(RuleCleaner::cues()[0].needsComma);
  EXPECT_FALSE(RuleCleaner::cues()[1].needsComma);
  EXPECT_TRUE(RuleCleaner::cues()[2].needsComma);
  // Words of the text are lowercased before they are compared, as the "NO WAIT!" row shows, so a
  // cue stored with a capital could not match.
  for (const auto& cue : RuleCleaner::cues()) {
    for (const auto& word : cue.words) {
      EXPECT_TRUE(Unicode::isNFC(word)) << word;
      EXPECT_EQ(Unicode::lowercased(word), word);
    }
  }
}

TEST(CleanupLevel, MapsToRuleOptionsAndCodesAsItsName) {
  EXPECT_EQ(ruleOptions(CleanupLevel::verbatim), bothOff);
  EXPECT_EQ(ruleOptions(CleanupLevel::clean), bothOn);
  // Both upper levels run the same rules; at this step only verbatim differs.
  EXPECT_EQ(ruleOptions(CleanupLevel::polished), bothOn);
  EXPECT_EQ(RuleCleaner(CleanupLevel::verbatim).options, bothOff);
  EXPECT_EQ(RuleCleaner(CleanupLevel::polished).options, bothOn);

  ASSERT_EQ(allValues<CleanupLevel>().size(), 3u);
  EXPECT_EQ(allValues<CleanupLevel>()[0], CleanupLevel::verbatim);
  EXPECT_EQ(allValues<CleanupLevel>()[2], CleanupLevel::polished);
  // Each level has to survive a round trip through JSON and through its name, so a new level
  // without a name mapping fails here.
  for (CleanupLevel level : allValues<CleanupLevel>()) {
    Json json = level;
    EXPECT_EQ(json, Json(std::string(toString(level))));
    EXPECT_EQ(json.get<CleanupLevel>(), level);
    EXPECT_EQ(parseEnum<CleanupLevel>(toString(level)), level);
  }
  EXPECT_EQ(toString(CleanupLevel::clean), "clean");
  EXPECT_EQ(parseEnum<CleanupLevel>("Clean"), std::nullopt);
  EXPECT_EQ(parseEnum<CleanupLevel>(""), std::nullopt);
  // Unknown names differ by route: parseEnum gives an empty optional, JSON decoding throws. Names
  // are case sensitive, and a number is refused even though 2 is a valid index into allValues.
  EXPECT_THROW(Json("Clean").get<CleanupLevel>(), JsonDecodingError);
  EXPECT_THROW(Json(2).get<CleanupLevel>(), JsonDecodingError);
}

}  // namespace
}  // namespace nelva
