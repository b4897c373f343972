// Finishing a dictation: the engines flushed and their readers drained, the trailing Bangla
// sentence, the wait for the second pass, the merged and final texts and the report's timings.

#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

#include "NelvaCore/Dictation/DictationPipeline.hpp"
#include "NelvaCore/Dictation/DictationPipelineState.hpp"
#include "NelvaCore/Foundation/Deadline.hpp"
#include "NelvaCore/Foundation/Diagnostics.hpp"
#include "NelvaCore/Foundation/NelvaError.hpp"
#include "NelvaCore/Text/TextTokens.hpp"

namespace nelva {

namespace {

constexpr std::string_view component = "DictationPipeline";

// Whether the stream was finished by the deadline.
bool endedBy(const AsyncStream<int>& ended, Deadline deadline) {
  try {
    while (ended.next(deadline)) {
    }
    return true;
  } catch (const NelvaError&) {
    return false;
  }
}

}  // namespace

PipelineReport DictationPipeline::finish() {
  const Deadline t0 = MonotonicClock::now();
  std::shared_ptr<Dictation> dictation;
  std::vector<std::shared_ptr<StreamingSpeechEngine>> engines;
  {
    std::lock_guard lock(mutex_);
    dictation = current_;
    for (const auto& [language, active] : dictation->active) engines.push_back(active.engine);
  }
  for (const auto& engine : engines) {
    try {
      engine->finish();
    } catch (...) {
      // The engine is skipped; its reader still has to end.
      Diagnostics::report(component, "engine finish failed",
                          describeFailure(std::current_exception()));
    }
  }
  drainReaders(dictation);

  std::shared_ptr<SentenceFinalizer> finalizer;
  std::string merged;
  {
    std::lock_guard lock(mutex_);
    dictation->report.flushMs = millisecondsBetween(t0, MonotonicClock::now());
    if (dictation->language == SpokenLanguage::bangla && dictation->finalizer) {
      finalizer = dictation->finalizer;
      // The trailing sentence, with all the remaining audio: only while the recording is still
      // this dictation's, and not when its last segment already went as a sentence (the pause
      // after it holds no words of its own).
      const std::int64_t recorded = audio_.totalWritten();
      if (isCurrentLocked(*dictation) && !dictation->finals.empty()) {
        const Dictation::FinalText last = dictation->finals.back();
        if (!last.text.empty() && dictation->sentenceStart < recorded &&
            !dictation->submittedSegments.contains(last.segment)) {
          submitSentenceLocked(*dictation, last.segment, last.text, recorded);
        }
      }
    } else {
      std::vector<std::string_view> texts;
      for (const auto& final : dictation->finals) texts.push_back(final.text);
      merged = TextTokens::joinWithSpaces(texts);
      if (merged.empty()) merged = dictation->transcript.text();
    }
  }

  if (finalizer) {
    const Deadline t1 = MonotonicClock::now();
    finalizer->waitUntilIdle();
    const double waited = millisecondsBetween(t1, MonotonicClock::now());
    // Every result since this finalizer was made, in batch order; not the transcript, whose
    // settling may still be on its way.
    const std::vector<SentenceResult> results = finalizer->collected();
    std::vector<std::string_view> texts;
    for (const SentenceResult& result : results) {
      if (!result.text.empty()) texts.push_back(result.text);
    }
    merged = TextTokens::joinWithSpaces(texts);
    const bool allCleaned = std::ranges::all_of(results, &SentenceResult::cleaned);
    std::lock_guard lock(mutex_);
    PipelineReport& report = dictation->report;
    report.secondPassWaitMs = waited;
    report.llmUsed = !results.empty() && allCleaned && report.llmMs.size() == results.size();
    report.sentences = static_cast<int>(results.size());
  }

  SpokenLanguage language;
  std::string live;
  {
    std::lock_guard lock(mutex_);
    language = dictation->language.value_or(SpokenLanguage::english);
    std::vector<std::string_view> texts;
    for (const auto& final : dictation->finals) {
      if (!final.text.empty()) texts.push_back(final.text);
    }
    live = TextTokens::joinWithSpaces(texts);
  }
  std::string finalText = postProcess(merged, language);

  std::lock_guard lock(mutex_);
  PipelineReport& report = dictation->report;
  report.live = std::move(live);
  report.merged = std::move(merged);
  report.final = finalText;
  report.finishMs = millisecondsBetween(t0, MonotonicClock::now());
  // A dictation that a newer begin replaced while this call waited keeps its report to itself:
  // the report, the language memory and `final` of the stream belong to the new one now.
  if (isCurrentLocked(*dictation)) {
    lastReport_ = report;
    if (dictation->context->appBundleID) {
      router_.remember(language, *dictation->context->appBundleID);
    }
    if (!dictation->finalEmitted) {
      dictation->finalEmitted = true;
      outputs_.yield(PipelineOutput::makeFinal(std::move(finalText)));
    }
    dictation->active.clear();
  }
  return report;
}

void DictationPipeline::drainReaders(const std::shared_ptr<Dictation>& dictation) {
  // One bound for all of them: an engine that keeps its stream open after finish must not hold
  // the dictation's end for ever.
  const Deadline deadline = deadlineAfter(streamEndTimeout);
  // By index, looked up again after every wait: a switch may add readers meanwhile.
  for (std::size_t index = 0;; ++index) {
    AsyncStream<int> ended;
    std::uint64_t stream;
    SpokenLanguage language;
    std::shared_ptr<StreamingSpeechEngine> engine;
    {
      std::lock_guard lock(mutex_);
      if (index >= dictation->readers.size()) return;
      const Reader& reader = *dictation->readers[index];
      ended = reader.ended;
      stream = reader.stream;
      language = reader.language;
      engine = reader.engine;
    }
    if (endedBy(ended, deadline)) continue;
    {
      std::lock_guard lock(mutex_);
      for (auto& reader : dictation->readers) {
        if (reader->stream == stream) reader->task.requestStop();
      }
      auto active = dictation->active.find(language);
      if (active != dictation->active.end() && active->second.stream == stream) {
        dictation->active.erase(active);
      }
      emitLocked(*dictation, PipelineOutput::failed(NelvaError::deadlineExceeded()));
    }
    Diagnostics::report(component, "engine event stream did not end after finish",
                        languageName(language));
    // Its session is dropped, so that the engine can start the next dictation cleanly.
    try {
      engine->cancel();
    } catch (...) {
      Diagnostics::report(component, "engine cancel failed",
                          describeFailure(std::current_exception()));
    }
  }
}

}  // namespace nelva
