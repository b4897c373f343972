// The dictation pipeline's clean-up chain and its finishing time.
//
// BM_PostProcess: DictationPipeline::postProcess on a 200-word mixed Bangla/English dictation
// with a 5,000-entry personal dictionary, call after call as drafts and sentences are cleaned,
// the dictionary corrector built by the first call included. Aims: median at most 1 ms and 99th
// percentile at most 2 ms, one core. The baseline, timed in the same loop, runs the four text
// rules directly with a corrector built once; `ratio` is the pipeline's median over it.
//
// BM_FinishThirtySeconds: finish() of a scripted 30-second Bangla dictation (75 live words, a
// sentence end every 5 s, the second pass and the merge answering at once, a 5,000-entry
// dictionary), so the time is the pipeline's own: flushing, draining, the trailing sentence
// through the second pass and the merge, the wait for the finalizer and the clean-up of the
// final text. As in a live dictation, the earlier sentences have settled before finish.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "NelvaCore/Dictation/DictationPipeline.hpp"
#include "NelvaCore/Foundation/Deadline.hpp"
#include "NelvaCore/Foundation/NelvaError.hpp"
#include "NelvaCore/Text/Digits.hpp"
#include "NelvaCore/Text/FuzzyCorrector.hpp"
#include "NelvaCore/Text/RuleCleaner.hpp"
#include "bench/DictationFixtures.hpp"
#include "tests/Support/ScriptedSpeechEngines.hpp"
#include "tests/Support/ScriptedTextModel.hpp"

namespace {

using namespace nelva;

double percentile(std::vector<double> values, double share) {
  std::sort(values.begin(), values.end());
  const auto index = static_cast<std::size_t>(share * static_cast<double>(values.size() - 1));
  return values[index];
}

double microsecondsSince(Deadline start) {
  return millisecondsBetween(start, MonotonicClock::now()) * 1000;
}

void BM_PostProcess(benchmark::State& state) {
  const std::vector<DictionaryEntry> entries = benchmarks::makeDictionary(5000);
  const std::string dictation = benchmarks::makeDictation(entries);
  // A pipeline per run, so that the first call builds the corrector.
  auto pipeline = DictationPipeline::make(PipelineEngines{}, PipelineSettings{},
                                          PersonalDictionary(entries), std::nullopt);
  const FuzzyCorrector corrector(entries, SpokenLanguage::bangla);
  const BanglishScript script(BanglishScript::Output::englishInLatin);
  const RuleCleaner rules(CleanupLevel::clean);

  std::vector<double> chain;
  std::vector<double> direct;
  for (auto _ : state) {
    Deadline start = MonotonicClock::now();
    std::string text = pipeline->postProcess(dictation, SpokenLanguage::bangla);
    chain.push_back(microsecondsSince(start));
    benchmark::DoNotOptimize(text);

    start = MonotonicClock::now();
    text = Digits::apply(script.apply(corrector.correct(rules.clean(dictation))),
                         Digits::Style::matchScript);
    direct.push_back(microsecondsSince(start));
    benchmark::DoNotOptimize(text);
  }
  state.counters["first_us"] = chain.front();
  state.counters["median_us"] = percentile(chain, 0.5);
  state.counters["p99_us"] = percentile(chain, 0.99);
  state.counters["direct_median_us"] = percentile(direct, 0.5);
  state.counters["ratio"] = percentile(chain, 0.5) / percentile(direct, 0.5);
}
BENCHMARK(BM_PostProcess)->Iterations(2000)->Unit(benchmark::kMicrosecond);

void BM_FinishThirtySeconds(benchmark::State& state) {
  constexpr std::size_t words = 75;
  constexpr std::size_t samplesPerWord = 30 * 16000 / words;
  auto live = std::make_shared<testing::ScriptedSegmentingEngine>(
      SpokenLanguage::bangla, std::vector<std::string>{}, samplesPerWord);
  auto batch = std::make_shared<testing::ScriptedBatchEngine>(SpokenLanguage::bangla);
  auto model = std::make_shared<testing::ScriptedTextModel>();
  const std::vector<DictionaryEntry> entries = benchmarks::makeDictionary(5000);
  auto pipeline = DictationPipeline::make(
      PipelineEngines{.bangla = live, .banglaSecondPass = batch, .textModel = model},
      PipelineSettings{}, PersonalDictionary(entries), std::nullopt);
  pipeline->prewarm(LanguageChoice::bangla, true);

  const char* const spoken[] = {"আজকে", "আমাদের", "মিটিংয়ে", "প্রজেক্টের", "ডেডলাইন"};
  const std::string reading = "আজকে আমাদের মিটিংয়ে প্রজেক্টের ডেডলাইন";
  const std::vector<float> tap(1024, 0.01f);
  AsyncStream<PipelineOutput> outputs = pipeline->outputs();
  // A settled sentence ends with its draft. False when none came within a minute.
  const auto waitForDraft = [&] {
    try {
      while (auto output = outputs.next(deadlineAfter(60))) {
        if (std::holds_alternative<PipelineOutput::Draft>(output->value)) return true;
      }
    } catch (const NelvaError&) {
    }
    return false;
  };
  std::vector<double> finishMs;
  std::vector<double> flushMs;
  std::vector<double> waitMs;
  for (auto _ : state) {
    std::vector<std::string> script;
    for (std::size_t i = 0; i < words; ++i) script.emplace_back(spoken[i % std::size(spoken)]);
    live->hear(script);
    // One reading and one merge per sentence, at most seven sentences.
    for (int i = 0; i < 7; ++i) {
      batch->answer(reading);
      model->answer(reading);
    }
    pipeline->begin(LanguageChoice::bangla, "org.gnome.TextEditor");
    std::size_t fed = 0;
    double nextEnd = 5.0;
    while (fed < 30 * 16000) {
      pipeline->append(tap);
      fed += tap.size();
      const double seconds = static_cast<double>(fed) / 16000;
      if (seconds >= nextEnd && nextEnd < 30) {
        pipeline->sentenceEnded(AudioRange{.start = nextEnd - 5, .end = nextEnd - 0.5});
        // In a live dictation the sentence has five seconds of audio to settle in.
        if (!waitForDraft()) {
          state.SkipWithError("a sentence did not settle");
          return;
        }
        nextEnd += 5;
      }
    }
    const Deadline start = MonotonicClock::now();
    const PipelineReport report = pipeline->finish();
    state.SetIterationTime(millisecondsBetween(start, MonotonicClock::now()) / 1000);
    finishMs.push_back(report.finishMs);
    flushMs.push_back(report.flushMs);
    waitMs.push_back(report.secondPassWaitMs);
    benchmark::DoNotOptimize(report);
    // The trailing sentence settles after the final text.
    if (!waitForDraft()) {
      state.SkipWithError("the trailing sentence did not settle");
      return;
    }
  }
  state.counters["finish_ms_median"] = percentile(finishMs, 0.5);
  state.counters["finish_ms_p99"] = percentile(finishMs, 0.99);
  state.counters["flush_ms_median"] = percentile(flushMs, 0.5);
  state.counters["second_pass_wait_ms_median"] = percentile(waitMs, 0.5);
}
BENCHMARK(BM_FinishThirtySeconds)->UseManualTime()->Iterations(50)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
