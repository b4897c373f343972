// The dictionary and Banglish links of the clean-up chain on a 200-word mixed Bangla/English
// dictation: fuzzy correction against personal dictionaries of 500 and 5,000 entries (the
// correction alone, and with the corrector built for the text as the chain does), and the
// Banglish conversion in both directions.
//
// Aims: correct() within 1 ms with 500 entries and 5 ms with 5,000; apply() within 0.5 ms
// (medians, one core).

#include <benchmark/benchmark.h>

#include <cstddef>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "NelvaCore/Text/BanglishScript.hpp"
#include "NelvaCore/Text/FuzzyCorrector.hpp"
#include "NelvaCore/Text/TextTokens.hpp"
#include "NelvaCore/Text/Unicode.hpp"
#include "bench/DictationFixtures.hpp"

namespace {

using namespace nelva;
using benchmarks::makeDictation;
using benchmarks::makeDictionary;

struct Generated {
  std::vector<DictionaryEntry> entries;
  std::string dictation;
};

const Generated& generated(std::size_t count) {
  static const Generated small{makeDictionary(500), makeDictation(makeDictionary(500))};
  static const Generated large{makeDictionary(5000), makeDictation(makeDictionary(5000))};
  return count == 500 ? small : large;
}

void BM_FuzzyCorrect(benchmark::State& state) {
  const Generated& data = generated(static_cast<std::size_t>(state.range(0)));
  const FuzzyCorrector corrector(data.entries, SpokenLanguage::bangla);
  std::string corrected;
  for (auto _ : state) {
    corrected = corrector.correct(data.dictation);
    benchmark::DoNotOptimize(corrected);
  }
  state.counters["words"] = static_cast<double>(TextTokens::words(data.dictation).size());
  state.counters["forms"] = static_cast<double>(corrector.forms().size());
  std::size_t changed = 0;
  const auto before = TextTokens::words(data.dictation);
  const auto after = TextTokens::words(corrected);
  for (std::size_t i = 0; i < before.size() && i < after.size(); ++i) {
    changed += before[i] != after[i] ? 1 : 0;
  }
  state.counters["corrected"] = static_cast<double>(changed);
}
BENCHMARK(BM_FuzzyCorrect)
    ->Arg(500)
    ->Arg(5000)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);

// The chain builds a corrector afresh for every text.
void BM_FuzzyBuildAndCorrect(benchmark::State& state) {
  const Generated& data = generated(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    const FuzzyCorrector corrector(data.entries, SpokenLanguage::bangla);
    benchmark::DoNotOptimize(corrector.correct(data.dictation));
  }
}
BENCHMARK(BM_FuzzyBuildAndCorrect)
    ->Arg(500)
    ->Arg(5000)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);

// A Bangla dictation as the recogniser writes it: loanwords in Bangla script, with endings,
// kor verbs, phrases and punctuation.
std::string banglishDictation() {
  const char* const sentence =
      "আজকে আমাদের মিটিংয়ে প্রজেক্টের ডেডলাইন নিয়ে কথা হবে, তারপর ক্লায়েন্টকে কল করে ফিডব্যাক নেব। "
      "ফাইলগুলো সার্ভারে আপলোড করো, আর বাগ থাকলে টিকেট খুলে দাও প্লিজ। থ্যাংক ইউ, ফলো আপ করব ";
  std::vector<std::string> words;
  while (words.size() < 200) {
    for (std::string& word : TextTokens::words(sentence)) words.push_back(std::move(word));
  }
  words.resize(200);
  std::string text;
  for (const std::string& word : words) {
    if (!text.empty()) text += ' ';
    text += word;
  }
  return text;
}

void BM_BanglishToLatin(benchmark::State& state) {
  const std::string text = banglishDictation();
  const BanglishScript script(BanglishScript::Output::englishInLatin);
  for (auto _ : state) benchmark::DoNotOptimize(script.apply(text));
  state.counters["words"] = static_cast<double>(TextTokens::words(text).size());
}
BENCHMARK(BM_BanglishToLatin)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);

void BM_BanglishToBangla(benchmark::State& state) {
  const BanglishScript toLatin(BanglishScript::Output::englishInLatin);
  const std::string text = toLatin.apply(banglishDictation());
  const BanglishScript script(BanglishScript::Output::allBangla);
  for (auto _ : state) benchmark::DoNotOptimize(script.apply(text));
}
BENCHMARK(BM_BanglishToBangla)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);

// Building one when the profession vocabulary changes.
void BM_BanglishBuild(benchmark::State& state) {
  const std::map<std::string, std::string> extra = {
      {"কুবারনেটিস", "Kubernetes"}, {"পোস্টগ্রেস", "Postgres"}, {"টেরাফর্ম", "Terraform"}};
  for (auto _ : state) {
    BanglishScript script(BanglishScript::Output::englishInLatin, extra);
    benchmark::DoNotOptimize(script);
  }
}
BENCHMARK(BM_BanglishBuild)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
