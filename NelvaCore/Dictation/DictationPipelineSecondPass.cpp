// The Bangla sentence second pass of DictationPipeline: sentences cut from the recorded audio at
// each sentence end, read again by the batch engine, merged with the live reading by the text
// model, and settled into the live transcript.

#include <cmath>
#include <optional>
#include <string_view>
#include <utility>

#include "NelvaCore/Dictation/DictationPipeline.hpp"
#include "NelvaCore/Dictation/DictationPipelineState.hpp"
#include "NelvaCore/Engines/LargeModelGate.hpp"
#include "NelvaCore/Foundation/Cancellation.hpp"
#include "NelvaCore/Foundation/Deadline.hpp"
#include "NelvaCore/Foundation/Diagnostics.hpp"
#include "NelvaCore/Text/LLMCleaner.hpp"
#include "NelvaCore/Text/TextTokens.hpp"

namespace nelva {

namespace {

constexpr std::string_view component = "DictationPipeline";

// Int(seconds × 16000), toward zero, capped at what was recorded; none when the product is not
// a number. Negative instants cut nothing.
std::optional<std::int64_t> cutAt(double seconds, std::int64_t recorded) {
  const double product = seconds * nelvaSampleRate;
  if (std::isnan(product)) return std::nullopt;
  if (product >= static_cast<double>(recorded)) return recorded;
  if (product < 0) return 0;
  return static_cast<std::int64_t>(product);
}

}  // namespace

void DictationPipeline::sentenceEnded(AudioRange range) {
  std::shared_ptr<Dictation> dictation;
  std::shared_ptr<StreamingSpeechEngine> engine;
  {
    std::lock_guard lock(mutex_);
    dictation = current_;
    if (dictation->language != SpokenLanguage::bangla) return;
    auto found = dictation->active.find(SpokenLanguage::bangla);
    if (found == dictation->active.end()) return;
    engine = found->second.engine;
  }
  auto* segmenting = dynamic_cast<SentenceSegmenting*>(engine.get());
  if (!segmenting) return;
  std::optional<Segment> sentence;
  try {
    sentence = segmenting->endSentence();
  } catch (...) {
    Diagnostics::report(component, "closing a sentence failed",
                        describeFailure(std::current_exception()));
    return;
  }
  if (!sentence) return;

  std::lock_guard lock(mutex_);
  // The recorded audio is the current dictation's only.
  if (!isCurrentLocked(*dictation)) return;
  const std::optional<std::int64_t> until = cutAt(range.end + sentenceTail, audio_.totalWritten());
  if (!until) return;
  submitSentenceLocked(*dictation, sentence->id, sentence->text(), *until);
}

void DictationPipeline::submitSentenceLocked(Dictation& dictation, const std::string& segment,
                                             const std::string& text, std::int64_t until) {
  if (!dictation.finalizer) return;
  if (dictation.sentenceStart >= until) return;
  const std::int64_t start = dictation.sentenceStart;
  SentenceJob job{.segmentID = segment,
                  .range = AudioRange{.start = static_cast<double>(start) / nelvaSampleRate,
                                      .end = static_cast<double>(until) / nelvaSampleRate},
                  .samples = audio_.read(start, until - start),
                  .liveText = text};
  dictation.sentenceStart = until;
  dictation.submittedSegments.insert(segment);
  // Submitted under the pipeline's mutex so that jobs reach the finalizer in the order their
  // audio was cut. submit never waits and never calls back, like a yield to a stream.
  dictation.finalizer->submit(std::move(job));
}

void DictationPipeline::startFinalizerLocked(const std::shared_ptr<Dictation>& dictation) {
  auto finalizer = std::make_shared<SentenceFinalizer>(makeSecondPassLocked(dictation));
  const std::uint64_t finalizerNumber = ++dictation->finalizerNumber;
  dictation->finalizer = finalizer;
  if (dictation->settleTask.joinable()) {
    dictation->settleTask.requestStop();
    dictation->retiredTasks.push_back(std::move(dictation->settleTask));
  }
  dictation->settleTask =
      OwnedTask([weak = weak_from_this(), number = dictation->number, finalizerNumber,
                 results = finalizer->results()](std::stop_token stop) {
        const PipelineTaskScope scope;
        try {
          while (auto result = results.next(stop)) {
            if (auto self = weak.lock()) self->settled(number, finalizerNumber, *result);
          }
        } catch (const CancellationError&) {
          // Stopped with its dictation.
        } catch (...) {
          Diagnostics::report(component, "settling a sentence failed",
                              describeFailure(std::current_exception()));
        }
      });
}

SentenceFinalizer::Process DictationPipeline::makeSecondPassLocked(
    const std::shared_ptr<Dictation>& dictation) {
  // Everything by value: the process runs on the finalizer's thread, outside the pipeline, and
  // only comes back to record its figures. A text model that becomes ready later serves the
  // next finalizer.
  return [batchEngine = engines_.banglaSecondPass, textModel = engines_.textModel,
          context = dictation->context, textModelReady = textModelReady_,
          mergeSeconds = settings_.waitForFullCleanup ? fullCleanupMergeDeadline : mergeDeadline,
          weak = weak_from_this(), weakDictation = std::weak_ptr<Dictation>(dictation)](
             const std::vector<SentenceJob>& jobs, std::stop_token stop) -> std::string {
    const PipelineTaskScope scope;
    std::vector<std::string_view> liveTexts;
    liveTexts.reserve(jobs.size());
    std::size_t sampleCount = 0;
    for (const SentenceJob& job : jobs) {
      liveTexts.push_back(job.liveText);
      sampleCount += job.samples.size();
    }
    const std::string live = TextTokens::joinWithSpaces(liveTexts);
    if (!batchEngine) return live;

    const Deadline t0 = MonotonicClock::now();
    std::vector<float> samples;
    samples.reserve(sampleCount);
    for (const SentenceJob& job : jobs) {
      samples.insert(samples.end(), job.samples.begin(), job.samples.end());
    }
    const std::string indic = batchEngine->transcribe(samples, *context).text();
    const double indicMs = millisecondsBetween(t0, MonotonicClock::now());
    const auto record = [&](std::optional<double> llmMs) {
      if (auto self = weak.lock()) self->recordSecondPass(weakDictation, indic, indicMs, llmMs);
    };

    auto* finalReading = dynamic_cast<FinalReadingEngine*>(batchEngine.get());
    if (finalReading && finalReading->readingIsFinal()) {
      record(std::nullopt);
      return !live.empty() && !indic.empty() ? indic : live;
    }
    if (textModelReady && textModel && !live.empty() && !indic.empty()) {
      throwIfCancelled(stop);
      const Deadline t1 = MonotonicClock::now();
      const std::string merged = LLMCleaner(textModel).merge(live, indic, context->dictionary,
                                                             deadlineAfter(mergeSeconds, t1));
      record(millisecondsBetween(t1, MonotonicClock::now()));
      return merged.empty() ? live : merged;
    }
    // Without a merge, a reading that is not final never replaces the live text; it only shows
    // in the report.
    record(std::nullopt);
    return live;
  };
}

void DictationPipeline::recordSecondPass(const std::weak_ptr<Dictation>& weakDictation,
                                         const std::string& indic, double indicMs,
                                         std::optional<double> llmMs) {
  const std::shared_ptr<Dictation> dictation = weakDictation.lock();
  if (!dictation) return;
  std::lock_guard lock(mutex_);
  dictation->report.secondPass.push_back(indic);
  dictation->report.indicMs.push_back(indicMs);
  if (llmMs) dictation->report.llmMs.push_back(*llmMs);
}

void DictationPipeline::settled(std::uint64_t number, std::uint64_t finalizerNumber,
                                const SentenceResult& result) {
  if (result.segmentIDs.empty()) return;
  // Settled text is Bangla whatever language the dictation has moved to. The chain runs outside
  // the mutex; the state is looked at again afterwards.
  const std::string text =
      cleanupTools(SpokenLanguage::bangla).run(result.text, SpokenLanguage::bangla);
  std::string draftSource;
  SpokenLanguage draftLanguage;
  const auto stillOurs = [&](const Dictation& dictation) {
    return dictation.number == number && dictation.finalizerNumber == finalizerNumber &&
           dictation.finalizer;
  };
  {
    std::lock_guard lock(mutex_);
    Dictation& dictation = *current_;
    if (!stillOurs(dictation)) return;
    // The whole batch's text stands in the first sentence's place.
    dictation.transcript.settle(result.segmentIDs.front(), text);
    for (std::size_t i = 1; i < result.segmentIDs.size(); ++i) {
      dictation.transcript.settle(result.segmentIDs[i], "");
    }
    emitLocked(dictation, PipelineOutput::transcript(dictation.transcript));
    draftSource = dictation.transcript.text();
    draftLanguage = dictation.language.value_or(SpokenLanguage::english);
  }
  std::string draft = cleanupTools(draftLanguage).run(draftSource, draftLanguage);
  std::lock_guard lock(mutex_);
  if (stillOurs(*current_)) emitLocked(*current_, PipelineOutput::draft(std::move(draft)));
}

}  // namespace nelva
