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

#include "NelvaCore/Foundation/UUID.hpp"
#include "NelvaCore/Text/BanglishScript.hpp"
#include "NelvaCore/Text/FuzzyCorrector.hpp"
#include "NelvaCore/Text/TextTokens.hpp"
#include "NelvaCore/Text/Unicode.hpp"

namespace {

using namespace nelva;

// Names, places and brands made of syllables as the users' dictionaries hold them: a Latin
// written form, most with a Bangla-script hearing and some with a Latin one; a few entries are
// Bangla-only words written in Bangla script, a few English-only, a few switched off.
const char* const latinSyllables[] = {
    "ra", "him", "ka",  "rim", "sha", "han", "mo",  "ti",  "jheel", "gul", "ban", "na",
    "da", "raz", "tan", "vir", "bo",  "ri",  "sal", "ma",  "nu",    "zi",  "fa",  "kir",
    "lo", "pen", "dur", "gao", "mir", "pur", "cha", "tto", "gram",  "sen"};
const char* const bengaliSyllables[] = {"র",  "হি", "ম",  "কা", "রি", "শা", "হা",  "ন",   "মো",
                                        "তি", "ঝি", "ল",  "গু",  "বা", "না", "দা",  "রা",  "জ",
                                        "তা", "বি", "বো", "সা", "মা", "নু",  "ফা",  "কি",  "লো",
                                        "পে", "দু",  "গাঁ", "মি", "পু",  "চা", "ট্টো", "গ্রা", "সে"};

struct Generated {
  std::vector<DictionaryEntry> entries;
  std::string dictation;
};

std::string syllables(std::mt19937& random, const char* const* table, std::size_t size,
                      std::size_t count) {
  std::string word;
  for (std::size_t i = 0; i < count; ++i) {
    word += table[std::uniform_int_distribution<std::size_t>(0, size - 1)(random)];
  }
  return word;
}

std::vector<DictionaryEntry> makeDictionary(std::size_t count) {
  std::mt19937 random(static_cast<unsigned>(count));
  auto between = [&](std::size_t low, std::size_t high) {
    return std::uniform_int_distribution<std::size_t>(low, high)(random);
  };
  std::vector<DictionaryEntry> entries;
  entries.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t parts = between(2, 4);
    DictionaryEntry entry{
        .id = makeUUID(),
        .written = syllables(random, latinSyllables, std::size(latinSyllables), parts),
        .soundsLike = {},
        .language = EntryLanguage::both,
        .source = EntrySource::user,
        .enabled = i % 37 != 0};
    entry.written[0] = static_cast<char>(entry.written[0] - 'a' + 'A');
    if (i % 10 < 7) {
      entry.soundsLike.push_back(
          syllables(random, bengaliSyllables, std::size(bengaliSyllables), parts));
    }
    if (i % 10 == 7) entry.soundsLike.push_back(Unicode::lowercased(entry.written) + "h");
    if (i % 10 == 8) {
      entry.written = syllables(random, bengaliSyllables, std::size(bengaliSyllables), parts);
      entry.language = EntryLanguage::bangla;
    }
    if (i % 23 == 0) entry.language = EntryLanguage::english;
    entries.push_back(std::move(entry));
  }
  return entries;
}

// Twenty-word sentences of ordinary Bangla and English; every tenth word is replaced by a near
// miss of a dictionary word (a letter dropped, a hearing in Bangla script, a Latin stem with a
// Bangla suffix).
const char* const sentences[] = {
    "আজকে আমাদের meeting-এ project-এর deadline নিয়ে কথা হবে, আর team-এর সবাই তিনটায় office-এ "
    "আসবে।",
    "তারপর আমরা client-এর সাথে call করব, ওদের feedback নিয়ে design আবার review করতে হবে ভাই।",
    "Please send the report to the manager before five, and update the dashboard with the new "
    "numbers today.",
    "আমি কাল ঢাকায় যাব, তারপর দুই ঘণ্টা থাকব, তারপর সবাই মিলে আবার নতুন জায়গায় যাব ঠিক আছে।",
    "The budget for this quarter is fixed, and we need approval from finance by Friday morning "
    "at ten.",
    "সবাই যেন নিজের task গুলো Jira-তে update করে, আর bug থাকলে ticket খুলে দেয়, ঠিক আছে?",
    "Call the vendor about the server migration next week please, and ask them for the signed "
    "contract copy.",
    "আমাদের sprint শেষ হবে পনেরো তারিখে, তাই testing আর release plan এখনই ঠিক করতে হবে সবাইকে।",
    "I think the API integration is almost done, but the frontend still has seven open issues "
    "to fix.",
    "শেষে সবাইকে ধন্যবাদ, meeting notes আমি email করে দেব, আর কোনো প্রশ্ন থাকলে Slack-এ জানাবেন "
    "প্লিজ।",
};

std::string nearMiss(const DictionaryEntry& entry, std::size_t variant) {
  switch (variant % 3) {
    case 0: {
      std::string word = entry.written;
      if (word.size() > 5 && Unicode::isASCII(word)) word.erase(word.size() / 2, 1);
      return word + ",";
    }
    case 1: return entry.soundsLike.empty() ? entry.written : entry.soundsLike.front();
    default: return Unicode::lowercased(entry.written) + "-এ";
  }
}

std::string makeDictation(const std::vector<DictionaryEntry>& entries) {
  std::vector<std::string> words;
  for (const char* sentence : sentences) {
    for (std::string& word : TextTokens::words(sentence)) words.push_back(std::move(word));
  }
  words.resize(200, "ঠিক");
  for (std::size_t i = 9; i < words.size(); i += 10) {
    words[i] = nearMiss(entries[(i * 7919) % entries.size()], i / 10);
  }
  std::string text;
  for (const std::string& word : words) {
    if (!text.empty()) text += ' ';
    text += word;
  }
  return text;
}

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
