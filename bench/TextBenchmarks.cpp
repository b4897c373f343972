// The text rules on the sizes they meet in a dictation: the rule clean-up and the digit style of
// a 200-word mixed Bangla/English text, the live/final word alignment of one segment, and the
// character walks under all of them (one long text, and word by word as the rules walk it).

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "NelvaCore/Text/Digits.hpp"
#include "NelvaCore/Text/RuleCleaner.hpp"
#include "NelvaCore/Text/TextTokens.hpp"
#include "NelvaCore/Text/Unicode.hpp"
#include "NelvaCore/Text/WordDiff.hpp"

namespace {

using namespace nelva;

// About twenty words each, two hundred in all, with fillers, a repeated "মানে", a self-correction,
// digits in both styles and punctuation, as a long dictation comes out of the recogniser.
const char* const sentences[] = {
    "Um আজকে আমাদের meeting-এ project-এর deadline নিয়ে কথা হবে, আর team-এর সবাই 3টায় "
    "office-এ আসবে। uh",
    "তারপর আমরা client-এর সাথে call করব, মানে মানে ওদের feedback নিয়ে design আবার review "
    "করতে হবে।",
    "Please send the report to Rahim no wait to Karim before ৫টা, and update the dashboard "
    "with the new numbers.",
    "আমি কাল না না পরশু ঢাকায় যাব, ইয়ে Gulshan-এর office-এ 2 ঘণ্টা থাকব, তারপর Banani যাব।",
    "The budget for Q3 is 1250000 taka, um, and we need approval from the manager by Friday "
    "morning at 10.",
    "অ্যাম্ সবাই যেন নিজের task গুলো Jira-তে update করে, আর bug থাকলে ticket খুলে দেয়, "
    "ঠিক আছে?",
    "Call Rahim, Karim and Salim no wait Jamal about the server migration on ১৫ January "
    "next week please.",
    "উম আমাদের sprint শেষ হবে ২০২৫-০১-১৫ তারিখে, তাই testing আর release plan এখনই ঠিক "
    "করতে হবে।",
    "I think the API integration is almost done, but the frontend still has 7 open issues "
    "to fix.",
    "শেষে সবাইকে ধন্যবাদ, meeting notes আমি email করে দেব, আর কোনো প্রশ্ন থাকলে Slack-এ "
    "জানাবেন প্লিজ।",
    "Rahim i mean, Karim will share the slides after lunch, তাই সবাই একবার দেখে নেবেন।",
    "Finally um the next meeting is on ১৮ তারিখ at 4 pm in the main conference room.",
};

std::string dictation() {
  std::string text;
  for (const char* sentence : sentences) {
    if (!text.empty()) text += ' ';
    text += sentence;
  }
  return text;
}

void BM_RuleCleanupAndDigits(benchmark::State& state) {
  const std::string text = dictation();
  const RuleCleaner cleaner(CleanupLevel::clean);
  for (auto _ : state) {
    std::string cleaned = cleaner.clean(text);
    std::string styled = Digits::apply(cleaned, Digits::Style::matchScript);
    benchmark::DoNotOptimize(styled);
  }
  state.counters["words"] = static_cast<double>(TextTokens::words(text).size());
}
BENCHMARK(BM_RuleCleanupAndDigits)->Unit(benchmark::kMicrosecond);

void BM_RuleCleanupOnly(benchmark::State& state) {
  const std::string text = dictation();
  const RuleCleaner cleaner(CleanupLevel::clean);
  for (auto _ : state) benchmark::DoNotOptimize(cleaner.clean(text));
}
BENCHMARK(BM_RuleCleanupOnly)->Unit(benchmark::kMicrosecond);

void BM_DigitsOnly(benchmark::State& state) {
  const std::string text = dictation();
  for (auto _ : state) benchmark::DoNotOptimize(Digits::apply(text, Digits::Style::matchScript));
}
BENCHMARK(BM_DigitsOnly)->Unit(benchmark::kMicrosecond);

void BM_GraphemesOfTheWholeText(benchmark::State& state) {
  const std::string text = dictation();
  for (auto _ : state) benchmark::DoNotOptimize(Unicode::graphemes(text));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_GraphemesOfTheWholeText)->Unit(benchmark::kMicrosecond);

// Short walks, one per word: the cost of starting a walk counts here more than the walking.
void BM_GraphemeCountPerWord(benchmark::State& state) {
  const std::vector<std::string> words = TextTokens::words(dictation());
  for (auto _ : state) {
    std::size_t total = 0;
    for (const auto& word : words) total += Unicode::graphemeCount(word);
    benchmark::DoNotOptimize(total);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(words.size()));
}
BENCHMARK(BM_GraphemeCountPerWord)->Unit(benchmark::kMicrosecond);

// A live reading against its settled form: every fifth word restyled, every seventh replaced,
// every eleventh dropped.
void BM_WordDiffAlign(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  std::vector<std::string> source = TextTokens::words(dictation());
  std::vector<std::string> wet;
  std::vector<std::string> dry;
  for (std::size_t i = 0; wet.size() < count; ++i) {
    const std::string& word = source[i % source.size()];
    wet.push_back(word);
    if (i % 11 == 10) continue;
    if (i % 7 == 6) {
      dry.push_back(word + "x");
    } else if (i % 5 == 4) {
      dry.push_back(word + ",");
    } else {
      dry.push_back(word);
    }
  }
  while (dry.size() < count) dry.push_back("extra");
  for (auto _ : state) benchmark::DoNotOptimize(WordDiff::align(wet, dry));
}
BENCHMARK(BM_WordDiffAlign)->Arg(50)->Arg(500)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
