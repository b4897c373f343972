// The two-reading merge's guard and the profession vocabulary.
//
// The guard runs inside a dictation, on every finished Bangla sentence, while the user waits:
// answer() over a reply whose first lines leak the prompt and whose last line is the sentence,
// and clean() over one accepted line. The vocabulary is built when a dictation or pipeline is
// set up: the build from the shipped legal and core packs, and its derived lists.
//
// Aims: answer() within 1 ms for a four-line reply; a vocabulary build and each derived list
// within 1 ms (medians, one core).

#include <benchmark/benchmark.h>

#include <optional>
#include <string>
#include <vector>

#include "NelvaCore/Foundation/UUID.hpp"
#include "NelvaCore/Text/LLMCleaner.hpp"
#include "NelvaCore/Text/ProfessionVocabulary.hpp"
#include "NelvaCore/Text/PromptLeakGuard.hpp"

namespace {

using namespace nelva;

const std::string live = "আজকে বিকেলে গুলশান অফিসে ক্লায়েন্টের সাথে মিটিং আছে তারপর রিপোর্ট পাঠাবো";
const std::string second = "আজকে বিকেলে গুলশান অফিসে ক্লায়েন্টের সাথে মিটিং আছে তারপর রিপোর্ট পাঠাব";

std::vector<DictionaryEntry> dictionary() {
  std::vector<DictionaryEntry> entries;
  for (const char* written : {"গুলশান", "Rahim", "বনানী", "Quennavale", "মতিঝিল"}) {
    entries.push_back(DictionaryEntry{.id = makeUUID(),
                                      .written = written,
                                      .soundsLike = {},
                                      .language = EntryLanguage::both,
                                      .source = EntrySource::user,
                                      .enabled = true});
  }
  return entries;
}

TextPrompt prompt() {
  return TextPrompt{.prefix = LLMCleaner::prefix(dictionary()),
                    .body = LLMCleaner::mergeBody(live, second),
                    .maxTokens = LLMCleaner::maxTokens};
}

void BM_AnswerAfterLeakingLines(benchmark::State& state) {
  const TextPrompt sent = prompt();
  const std::string reply =
      "Here is the corrected sentence the speaker most likely said:\n"
      "Fix only words that were clearly misheard, using sound similarity and context.\n"
      "Names and words this speaker uses: গুলশান, Rahim.\n"
      "Answer: " +
      second + "।";
  for (auto _ : state) {
    benchmark::DoNotOptimize(LLMCleaner::answer(reply, live, second, sent));
  }
}
BENCHMARK(BM_AnswerAfterLeakingLines)->Unit(benchmark::kMicrosecond);

void BM_CleanOneAcceptedLine(benchmark::State& state) {
  const TextPrompt sent = prompt();
  const std::vector<std::string> inputs = {live, second};
  const std::vector<std::string> texts = {sent.prefix, sent.body};
  const std::string line = "উত্তর: " + second + "।";
  for (auto _ : state) {
    benchmark::DoNotOptimize(PromptLeakGuard::clean(line, inputs, texts));
  }
}
BENCHMARK(BM_CleanOneAcceptedLine)->Unit(benchmark::kMicrosecond);

struct ShippedPacks {
  UserProfile profile{.uses = {NelvaUse::dictation, NelvaUse::meetings},
                      .sector = "legal",
                      .specialties = {"litigation", "contracts", "land-property"},
                      .otherProfession = "",
                      .stack = "Microsoft Word; Zoom; Google Drive; Adobe Acrobat; WhatsApp"};
  std::optional<ProfessionPack> sector = ProfessionPack::load("legal", ProfessionPack::folder());
  std::optional<ProfessionPack> core =
      ProfessionPack::load(ProfessionPack::coreID, ProfessionPack::folder());
};

const ShippedPacks& shipped() {
  static const ShippedPacks packs;
  return packs;
}

void BM_VocabularyBuild(benchmark::State& state) {
  const auto& packs = shipped();
  if (!packs.sector || !packs.core) {
    state.SkipWithError("the shipped packs were not found");
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(ProfessionVocabulary(packs.profile, packs.sector, packs.core));
  }
}
BENCHMARK(BM_VocabularyBuild)->Unit(benchmark::kMicrosecond);

template <class Read>
void readList(benchmark::State& state, Read read) {
  const auto& packs = shipped();
  if (!packs.sector || !packs.core) {
    state.SkipWithError("the shipped packs were not found");
    return;
  }
  const ProfessionVocabulary vocabulary(packs.profile, packs.sector, packs.core);
  for (auto _ : state) benchmark::DoNotOptimize(read(vocabulary));
}

void BM_VocabularyHotwords(benchmark::State& state) {
  readList(state, [](const ProfessionVocabulary& v) { return v.hotwords(); });
}
BENCHMARK(BM_VocabularyHotwords)->Unit(benchmark::kMicrosecond);

void BM_VocabularyBanglishSpellings(benchmark::State& state) {
  readList(state, [](const ProfessionVocabulary& v) { return v.banglishSpellings(); });
}
BENCHMARK(BM_VocabularyBanglishSpellings)->Unit(benchmark::kMicrosecond);

void BM_VocabularyNotesContext(benchmark::State& state) {
  readList(state, [](const ProfessionVocabulary& v) { return v.notesContext(); });
}
BENCHMARK(BM_VocabularyNotesContext)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
