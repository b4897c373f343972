// The clean-up chain as the pipeline runs it: its four steps in their order (each case below
// comes out differently when two neighbouring steps swap), the settings that switch steps, and
// the reuse of the dictionary corrector.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "NelvaCore/Dictation/CleanupChain.hpp"
#include "NelvaCore/Dictation/DictationPipeline.hpp"
#include "NelvaCore/Foundation/UUID.hpp"
#include "tests/Dictation/PipelineFixture.hpp"

namespace nelva {
namespace {

// Sends short texts through a pipeline made from an empty PipelineEngines, so text clean-up is
// tested apart from speech recognition. update hands the pipeline its settings and dictionary, and
// later postProcess calls work with those until the next update. The cache test sits one level
// lower: it asks CorrectorCache for correctors directly, counts the builds and tries the words.
// The last test leaves the chain's tools unset and expects a throw.
DictionaryEntry entry(std::string written, std::vector<std::string> soundsLike = {}) {
  return testing::dictionaryEntry(std::move(written), std::move(soundsLike));
}

TEST(CleanupChain, PostProcessRunsRulesDictionaryBanglishAndDigitsInThatOrder) {
  struct Case {
    std::string name;
    std::string text;
    // Decides whether loanwords are rewritten: under default settings মিটিং becomes meeting for
    // bangla and stays as it is for english.
    SpokenLanguage language;
    // With default settings digits follow the dominant script of the text at that step: মিটিং 3
    // gives ৩, while meeting ৩ gives 3.
    PipelineSettings settings;
    // An entry also catches near misses of its written form, not just its listed hearings: Gulshn
    // becomes Gulshan although that entry lists only গুলশান.
    std::vector<DictionaryEntry> entries;
    std::string expected;
  };
  const Case cases[] = {
      // A dictionary that heard the filler as a name never gets to see it.
      {"rules before the dictionary",
       "call um Rahim",
       SpokenLanguage::english,
       {},
       {entry("Umar", {"um"})},
       "call Rahim"},
      // The user's own spelling of a hearing wins over the loanword's.
      {"the dictionary before Banglish",
       "আজ মিটিং হবে",
       SpokenLanguage::bangla,
       {},
       {entry("Miting", {"মিটিং"})},
       "আজ Miting হবে"},
      // Bengali-dominant before the conversion, Latin after it.
      {"Banglish before the digits", "মিটিং ৩", SpokenLanguage::bangla, {}, {}, "meeting 3"},
      {"no Banglish for English", "মিটিং 3", SpokenLanguage::english, {}, {}, "মিটিং ৩"},
      {"verbatim keeps fillers",
       "um call no wait text Rahim",
       SpokenLanguage::english,
       {.cleanup = CleanupLevel::verbatim},
       {},
       "um call no wait text Rahim"},
      {"clean drops fillers and what was taken back",
       "um call no wait text Rahim",
       SpokenLanguage::english,
       {},
       {},
       "text Rahim"},
      {"Bengali digits in English text",
       "call at 5",
       SpokenLanguage::english,
       {.digits = Digits::Style::bangla},
       {},
       "call at ৫"},
      {"ASCII digits in Bangla text",
       "৩টায় আসবে",
       SpokenLanguage::bangla,
       {.digits = Digits::Style::latin},
       {},
       "3টায় আসবে"},
      {"all in Bangla script",
       "Meeting ৩টায়",
       SpokenLanguage::bangla,
       {.banglish = BanglishScript::Output::allBangla},
       {},
       "মিটিং ৩টায়"},
      {"a mixed dictation",
       "উম আমি Gulshn-এ মিটিংয়ে যাব ৩টায়",
       SpokenLanguage::bangla,
       {},
       {entry("Gulshan", {"গুলশান"})},
       "আমি Gulshan-এ meeting-এ যাব 3টায়"},
  };
  auto pipeline = testing::makePipeline(PipelineEngines{});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Replaces settings and dictionary together, so the shared pipeline carries neither over from
    // the case before.
    pipeline->update(c.settings, PersonalDictionary(c.entries));
    EXPECT_EQ(pipeline->postProcess(c.text, c.language), c.expected);
  }
}

TEST(CleanupChain, TheDraftIsTheLiveWordsThroughTheChain) {
  auto pipeline = testing::makePipeline(PipelineEngines{});
  // No live words have arrived yet, so the draft is empty rather than an error.
  EXPECT_EQ(pipeline->draft(), "");
  pipeline->update(PipelineSettings{.digits = Digits::Style::bangla}, PersonalDictionary{});
  EXPECT_EQ(pipeline->postProcess("", SpokenLanguage::english), "");
  EXPECT_EQ(pipeline->postProcess("at 10", SpokenLanguage::english), "at ১০");
}

TEST(CorrectorCache, BuildsOncePerDictionaryValueAndLanguage) {
  CorrectorCache cache;
  auto dictionary =
      std::make_shared<const PersonalDictionary>(PersonalDictionary({entry("Gulshan", {})}));
  const auto bangla = cache.corrector(dictionary, SpokenLanguage::bangla);
  // Compares pointers: the same corrector must come back, not an equal one built again.
  EXPECT_EQ(cache.corrector(dictionary, SpokenLanguage::bangla), bangla);
  EXPECT_EQ(cache.builds(), 1);
  EXPECT_EQ(bangla->correct("Gulshn"), "Gulshan");

  const auto english = cache.corrector(dictionary, SpokenLanguage::english);
  EXPECT_NE(english, bangla);
  EXPECT_EQ(cache.builds(), 2);
  // Building the English corrector must not push out the Bangla one for the same dictionary.
  EXPECT_EQ(cache.corrector(dictionary, SpokenLanguage::bangla), bangla);

  // Another dictionary value: a corrector of its own words.
  auto other =
      std::make_shared<const PersonalDictionary>(PersonalDictionary({entry("Banani", {})}));
  const auto otherBangla = cache.corrector(other, SpokenLanguage::bangla);
  EXPECT_EQ(cache.builds(), 3);
  // Banan is close to the new entry Banani, while Gulshn stays because Gulshan is not in this
  // dictionary.
  EXPECT_EQ(otherBangla->correct("Banan Gulshn"), "Banani Gulshn");
  // A missing dictionary is refused with an exception; an empty one has to be passed as a real
  // object.
  EXPECT_THROW(cache.corrector(nullptr, SpokenLanguage::bangla), std::invalid_argument);
}

TEST(CleanupTools, RefusesToRunWithoutItsTools) {
  const CleanupTools tools;
  EXPECT_THROW(tools.run("text", SpokenLanguage::english), std::invalid_argument);
}

}  // namespace
}  // namespace nelva
