#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "NelvaCore/Foundation/UUID.hpp"
#include "NelvaCore/Text/EditDistance.hpp"
#include "NelvaCore/Text/FuzzyCorrector.hpp"
#include "NelvaCore/Text/ScriptRuns.hpp"
#include "NelvaCore/Text/Unicode.hpp"
#include "tests/Text/Spellings.hpp"

namespace nelva {
namespace {

using testing::bothSpellings;

DictionaryEntry entry(std::string written, std::vector<std::string> soundsLike = {},
                      EntryLanguage language = EntryLanguage::both, bool enabled = true) {
  return DictionaryEntry{.id = makeUUID(),
                         .written = std::move(written),
                         .soundsLike = std::move(soundsLike),
                         .language = language,
                         .source = EntrySource::user,
                         .enabled = enabled};
}

struct Case {
  const char* word;
  std::optional<std::string> correction;
};

void expectCorrections(const FuzzyCorrector& corrector, const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    for (const auto& spelling : bothSpellings) {
      SCOPED_TRACE(std::string(c.word) + ", " + spelling.name);
      EXPECT_EQ(corrector.correction(spelling.spell(c.word)), c.correction);
    }
  }
}

TEST(FuzzyCorrectorThreshold, GrowsWithTheShorterLength) {
  const std::size_t expected[] = {0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 2};
  for (std::size_t length = 0; length < std::size(expected); ++length) {
    EXPECT_EQ(FuzzyCorrector::threshold(length), expected[length]) << length;
  }
  EXPECT_EQ(FuzzyCorrector::threshold(1000), 2u);
}

TEST(FuzzyCorrector, CorrectsNearMissesOfAWrittenForm) {
  const FuzzyCorrector corrector({entry("Gulshan"), entry("Motijheel")}, SpokenLanguage::english);
  expectCorrections(corrector, {
                                   {"gulshn", "Gulshan"},
                                   {"GULSHN", "Gulshan"},
                                   {"Gulsha", "Gulshan"},      // six letters, one edit
                                   {"Gulshaan", "Gulshan"},    // eight letters against seven
                                   {"Gulshan", std::nullopt},  // it is a written form
                                   {"gulshan", std::nullopt},
                                   {"Gul", std::nullopt},      // too short
                                   {"Gulsahn", std::nullopt},  // two edits at seven letters
                                   {"motijhel", "Motijheel"},  // eight letters may take two
                                   {"motijhil", "Motijheel"},
                                   {"mtijhil", std::nullopt},  // seven letters allow one
                                   {"matijheel", "Motijheel"},
                                   {"", std::nullopt},
                               });
}

TEST(FuzzyCorrector, NeedsFourScalarsAndAGapWithinTheThreshold) {
  const FuzzyCorrector corrector({entry("Abcd"), entry("Wxyzuvst"), entry("Pqr")},
                                 SpokenLanguage::english);
  expectCorrections(corrector, {
                                   {"abce", "Abcd"},            // four against four
                                   {"abc", std::nullopt},       // three is below four
                                   {"abcde", "Abcd"},           // the gap of one is allowed at four
                                   {"abcdef", std::nullopt},    // a gap of two is not
                                   {"pqrs", std::nullopt},      // the form has three scalars
                                   {"wxyzuvs", "Wxyzuvst"},     // shorter length 7: one edit
                                   {"wxyzu", std::nullopt},     // gap 3
                                   {"wxyzuvsx", "Wxyzuvst"},    // eight and eight: one edit
                                   {"wxyzuaax", std::nullopt},  // three edits
                                   {"wxyzuabt", "Wxyzuvst"},    // two edits at eight
                               });
}

TEST(FuzzyCorrector, EqualDistancesToTwoWrittenFormsAreAmbiguous) {
  const std::vector<DictionaryEntry> twoNear = {entry("Karim"), entry("Rahim")};
  expectCorrections(FuzzyCorrector(twoNear, SpokenLanguage::english),
                    {{"Kahim", std::nullopt}, {"Karem", "Karim"}, {"Rahin", "Rahim"}});

  // A third entry heard exactly as the word wins, although it comes last.
  std::vector<DictionaryEntry> withHearing = twoNear;
  withHearing.push_back(entry("Kasem", {"kahim"}));
  expectCorrections(FuzzyCorrector(withHearing, SpokenLanguage::english), {{"Kahim", "Kasem"}});

  // A strictly nearer form ends the ambiguity, wherever it comes.
  std::vector<DictionaryEntry> nearer = twoNear;
  nearer.insert(nearer.begin(), entry("Kahimm"));
  nearer.push_back(entry("Kahims"));
  expectCorrections(FuzzyCorrector(nearer, SpokenLanguage::english),
                    {{"Kahim", std::nullopt}, {"Kahimx", std::nullopt}});
  // ... while forms that lead to the same written form never make it ambiguous.
  const FuzzyCorrector same({entry("Karim", {"করিম"}), entry("Karim", {"কারিম"})},
                            SpokenLanguage::bangla);
  expectCorrections(same, {{"Kerim", "Karim"}, {"করীম", "Karim"}});
  // Written forms that differ in case only are different written forms.
  const FuzzyCorrector cased({entry("Karim"), entry("KARIM")}, SpokenLanguage::english);
  expectCorrections(cased, {{"karem", std::nullopt}, {"karim", std::nullopt}});
}

TEST(FuzzyCorrector, CanonicallyEqualWrittenFormsGiveTheFirstEntrysSpelling) {
  // Both hearings are one edit from the word and lead to the same written form, spelled two
  // ways; the earlier entry's spelling is the answer, although its hearing is the longer one.
  const FuzzyCorrector corrector({entry("Ab\u00E9cd", {"কখগঘঙচ"}), entry("Abe\u0301cd", {"কখগঘঙ"})},
                                 SpokenLanguage::bangla);
  EXPECT_EQ(corrector.correction("কখগঘঙছ"), "Ab\u00E9cd");
  const FuzzyCorrector reversed({entry("Abe\u0301cd", {"কখগঘঙ"}), entry("Ab\u00E9cd", {"কখগঘঙচ"})},
                                SpokenLanguage::bangla);
  EXPECT_EQ(reversed.correction("কখগঘঙছ"), "Abe\u0301cd");
}

TEST(FuzzyCorrector, SmallestDistanceWinsOverEarlierCandidates) {
  const FuzzyCorrector corrector({entry("Motijhell"), entry("Motijheel")}, SpokenLanguage::english);
  // "motijheeel" is two edits from "motijhell" and one from "motijheel"; "motijhel" is one
  // from both.
  expectCorrections(corrector, {{"motijheeel", "Motijheel"}, {"motijhel", std::nullopt}});
}

TEST(FuzzyCorrector, BengaliSoundsLikeFormsAlsoMatchApproximately) {
  const FuzzyCorrector corrector({entry("Motijheel", {"মতিঝিল"}), entry("bKash", {"bikash"})},
                                 SpokenLanguage::bangla);
  expectCorrections(corrector, {
                                   {"মতিঝিল", "Motijheel"},
                                   {"মতিঝিলে", "Motijheel"},  // one edit, at least four scalars
                                   {"মোতিঝিল", "Motijheel"},
                                   {"মতিঝ", std::nullopt},
                                   {"bikash", "bKash"},        // a Latin hearing matches exactly
                                   {"bikashs", std::nullopt},  // but never approximately
                                   {"bikas", std::nullopt},
                                   {"bkas", "bKash"},  // through the written form
                                   {"bkash", std::nullopt},
                               });
}

TEST(FuzzyCorrector, ComparesOnlyFormsOfTheWordsScript) {
  // "kahim" written in Bengali letters is nowhere near, and a Latin word never reaches a
  // Bengali form even where their scalars were close.
  const FuzzyCorrector corrector({entry("করিম"), entry("Rahim", {"রহিম"})}, SpokenLanguage::bangla);
  expectCorrections(corrector, {
                                   {"করিমা", "করিম"},
                                   {"রহিমা", "Rahim"},
                                   {"Rahin", "Rahim"},
                                   {"করিম", std::nullopt},
                                   {"রহিম", "Rahim"},
                               });
}

TEST(FuzzyCorrector, LeavesOutEntriesThatDoNotApply) {
  const FuzzyCorrector corrector(
      {
          entry("Gulshan Avenue", {"gulshanavenue", "গুলশান"}),  // a phrase: nothing of it
          entry("Banani", {"banan i", "বনানী"}),                // a phrase hearing only
          entry("Karim", {}, EntryLanguage::english),           // English only
          entry("Rahim", {}, EntryLanguage::both, false),       // disabled
          entry("Salim", {}, EntryLanguage::bangla),
      },
      SpokenLanguage::bangla);
  expectCorrections(corrector, {
                                   {"gulshanavenue", std::nullopt},
                                   {"গুলশান", std::nullopt},
                                   {"বনানী", "Banani"},
                                   {"banani", std::nullopt},
                                   {"Karem", std::nullopt},
                                   {"Raheem", std::nullopt},
                                   {"Salem", "Salim"},
                               });
  ASSERT_EQ(corrector.forms().size(), 3u);
  EXPECT_EQ(corrector.forms()[0].form, "banani");
  EXPECT_FALSE(corrector.forms()[0].isSoundsLike);
  EXPECT_EQ(corrector.forms()[1].written, "Banani");
  EXPECT_EQ(corrector.forms()[1].script, Script::bengali);
  EXPECT_TRUE(corrector.forms()[1].isSoundsLike);
  EXPECT_EQ(corrector.forms()[1].scalars, Unicode::scalars("বনানী"));
  EXPECT_EQ(corrector.forms()[2].form, "salim");
  EXPECT_FALSE(corrector.writtenForms().contains("karim"));
  EXPECT_TRUE(corrector.writtenForms().contains("salim"));
  EXPECT_EQ(corrector.writtenForms().size(), 2u);
}

TEST(FuzzyCorrector, EmptyAndBlankFormsNeverMatch) {
  const FuzzyCorrector corrector(
      {entry("", {"", "\t"}), entry("\t\t\t\t", {}), entry("Karim", {""})},
      SpokenLanguage::english);
  expectCorrections(corrector, {{"", std::nullopt}, {"Karem", "Karim"}, {"abcd", std::nullopt}});
  EXPECT_EQ(corrector.correct(" ,  . Karem ,"), ", . Karim ,");
}

TEST(FuzzyCorrectorCorrect, KeepsPunctuationAndCorrectsLatinStemsBeforeBengaliSuffixes) {
  const FuzzyCorrector corrector({entry("Gulshan"), entry("Motijheel", {"মতিঝিল"})},
                                 SpokenLanguage::bangla);
  struct TextCase {
    const char* text;
    const char* corrected;
  };
  const TextCase cases[] = {
      {"gulshn", "Gulshan"},
      {"Gulshn,", "Gulshan,"},
      {"(gulshn)!", "(gulshn)!"},  // leading punctuation stays in the core
      {"Gulshn-এ,", "Gulshan-এ,"},
      {"Gulshn-গুলোতে।", "Gulshan-গুলোতে।"},
      {"Gulshan-এ", "Gulshan-এ"},
      {"gulshn-x", "gulshn-x"},      // the suffix is not Bengali
      {"gulshn-", "Gulshan-"},       // a hyphen at the end is punctuation
      {"gulshn-এ1", "gulshn-এ1"},    // a digit outside the Bengali block
      {"a-gulshn-এ", "a-gulshn-এ"},  // the stem is cut at the last hyphen
      {"মতিঝল-এ", "মতিঝল-এ"},        // a Bengali stem is not cut off
      {"আমি  মতিঝিলে\tযাব,\n gulshn।", "আমি Motijheel যাব, Gulshan।"},
      {"", ""},
      {"  \n ", ""},
  };
  for (const TextCase& c : cases) {
    for (const auto& spelling : bothSpellings) {
      SCOPED_TRACE(std::string(c.text) + ", " + spelling.name);
      EXPECT_EQ(corrector.correct(spelling.spell(c.text)), spelling.spell(c.corrected));
    }
  }
}

TEST(FuzzyCorrector, EitherSpellingOfAFormCountsTheSame) {
  // "জায়গা" is five scalars composed (য় is taken apart) either way it was typed.
  for (const auto& entrySpelling : bothSpellings) {
    SCOPED_TRACE(entrySpelling.name);
    const FuzzyCorrector corrector({entry("Jayga", {entrySpelling.spell("জায়গা")})},
                                   SpokenLanguage::bangla);
    expectCorrections(corrector, {{"জায়গা", "Jayga"}, {"জায়গার", "Jayga"}, {"জাযগা", "Jayga"}});
  }
}

// ---- The indexed search against the walk over every form, on many random dictionaries.

// Every form in entry order, as the rule is stated: only forms of the word's script; an exact
// hearing wins at once; Latin hearings match only exactly; lengths, then the distance.
std::optional<std::string> referenceCorrection(const std::vector<DictionaryEntry>& entries,
                                               SpokenLanguage language, std::string_view word) {
  struct Form {
    std::vector<char32_t> scalars;
    std::string written;
    Script script;
    bool isSoundsLike;
  };
  std::vector<Form> forms;
  Unicode::CanonicalTextSet writtenForms;
  for (const auto& e : entries) {
    if (!e.enabled || !includes(e.language, language) || e.written.find(' ') != std::string::npos) {
      continue;
    }
    writtenForms.insert(Unicode::lowercased(e.written));
    auto take = [&](const std::string& text, bool isSoundsLike) {
      if (text.find(' ') != std::string::npos) return;
      const std::string form = Unicode::nfc(Unicode::lowercased(text));
      forms.push_back(
          {Unicode::scalars(form), e.written, ScriptRuns::dominantScript(form), isSoundsLike});
    };
    take(e.written, false);
    for (const auto& s : e.soundsLike) take(s, true);
  }
  const std::string lower = Unicode::nfc(Unicode::lowercased(word));
  if (lower.empty() || writtenForms.contains(lower)) return std::nullopt;
  const auto scalars = Unicode::scalars(lower);
  const Script script = ScriptRuns::dominantScript(lower);
  std::optional<std::size_t> best;
  std::string bestWritten;
  bool ambiguous = false;
  for (const Form& form : forms) {
    if (form.script != script) continue;
    if (form.isSoundsLike && form.scalars == scalars) return form.written;
    if (form.isSoundsLike && script == Script::latin) continue;
    const std::size_t shorter = std::min(scalars.size(), form.scalars.size());
    const std::size_t longer = std::max(scalars.size(), form.scalars.size());
    const std::size_t allowed = FuzzyCorrector::threshold(shorter);
    if (shorter < 4 || longer - shorter > allowed) continue;
    const std::size_t distance = EditDistance::levenshtein(scalars, form.scalars);
    if (distance > allowed) continue;
    if (!best || distance < *best) {
      best = distance;
      bestWritten = form.written;
      ambiguous = false;
    } else if (distance == *best && !Unicode::canonicallyEqual(form.written, bestWritten)) {
      ambiguous = true;
    }
  }
  if (!best || ambiguous) return std::nullopt;
  return bestWritten;
}

TEST(FuzzyCorrectorIndex, AgreesWithTheWalkOverEveryForm) {
  // Small alphabets make near misses, ties and equal written forms common.
  const std::vector<std::string> latinLetters = {"a", "b", "c", "d", "e", "A", "B"};
  const std::vector<std::string> bengaliLetters = {"ক", "র", "ম", "া", "ি", "য়", "\u09AF\u09BC"};
  std::mt19937 random(20240611);
  auto pick = [&](std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
  };
  auto makeWord = [&](bool bengali) {
    const auto& letters = bengali ? bengaliLetters : latinLetters;
    const std::size_t length = 2 + pick(10);
    std::string word;
    for (std::size_t i = 0; i < length; ++i) word += letters[pick(letters.size())];
    return word;
  };
  auto mutate = [&](std::string word) {
    auto scalars = Unicode::scalars(word);
    const std::size_t edits = pick(4);
    for (std::size_t i = 0; i < edits && !scalars.empty(); ++i) {
      const std::size_t at = pick(scalars.size());
      switch (pick(3)) {
        case 0: scalars.erase(scalars.begin() + static_cast<std::ptrdiff_t>(at)); break;
        case 1:
          scalars.insert(scalars.begin() + static_cast<std::ptrdiff_t>(at), scalars[at]);
          break;
        default: scalars[at] = scalars[(at + 1) % scalars.size()]; break;
      }
    }
    return Unicode::fromScalars(scalars);
  };

  std::size_t corrected = 0;
  std::size_t ambiguousOrNone = 0;
  for (int round = 0; round < 60; ++round) {
    std::vector<DictionaryEntry> entries;
    const std::size_t count = 1 + pick(40);
    for (std::size_t i = 0; i < count; ++i) {
      std::vector<std::string> soundsLike;
      for (std::size_t s = pick(3); s > 0; --s) soundsLike.push_back(makeWord(pick(2) == 0));
      const EntryLanguage language =
          pick(4) == 0 ? EntryLanguage::english
                       : (pick(3) == 0 ? EntryLanguage::bangla : EntryLanguage::both);
      entries.push_back(
          entry(makeWord(pick(3) == 0), std::move(soundsLike), language, pick(8) != 0));
      if (pick(6) == 0) entries.push_back(entry(entries.back().written));  // same written form
    }
    for (SpokenLanguage language : allValues<SpokenLanguage>()) {
      const FuzzyCorrector corrector(entries, language);
      for (int w = 0; w < 60; ++w) {
        const DictionaryEntry& source = entries[pick(entries.size())];
        std::string word = source.soundsLike.empty() || pick(2) == 0
                               ? source.written
                               : source.soundsLike[pick(source.soundsLike.size())];
        word = mutate(word);
        if (pick(5) == 0) word = makeWord(pick(2) == 0);
        SCOPED_TRACE(word);
        const auto expected = referenceCorrection(entries, language, word);
        EXPECT_EQ(corrector.correction(word), expected);
        ++(expected ? corrected : ambiguousOrNone);
      }
    }
  }
  // The rounds exercise both outcomes, not only one.
  EXPECT_GT(corrected, 500u);
  EXPECT_GT(ambiguousOrNone, 500u);
}

}  // namespace
}  // namespace nelva
