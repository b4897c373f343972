#include "NelvaCore/Offload/PipelineOffloadBackend.hpp"

#include <pthread.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <variant>

#include "NelvaCore/Foundation/Deadline.hpp"
#include "NelvaCore/Foundation/Diagnostics.hpp"
#include "NelvaCore/Foundation/UUID.hpp"

namespace nelva {

namespace {

constexpr const char* component = "PipelineOffloadBackend";

LanguageChoice choiceOf(const std::string& language) {
  if (language == "english") return LanguageChoice::english;
  if (language == "bangla") return LanguageChoice::bangla;
  return LanguageChoice::auto_;
}

bool offers(const std::vector<std::string>& languages, std::string_view name) {
  return std::find(languages.begin(), languages.end(), name) != languages.end();
}

std::string joinedText(const LiveTranscript& transcript) {
  std::string text;
  for (std::size_t i = 0; i < transcript.words().size(); ++i) {
    if (i > 0) text += ' ';
    text += transcript.words()[i].text;
  }
  return text;
}

}  // namespace

std::shared_ptr<PipelineOffloadBackend> PipelineOffloadBackend::make(
    std::shared_ptr<DictationPipeline> pipeline, std::vector<std::string> languages) {
  if (!pipeline) throw std::invalid_argument("PipelineOffloadBackend needs a pipeline");
  return std::shared_ptr<PipelineOffloadBackend>(
      new PipelineOffloadBackend(std::move(pipeline), std::move(languages)));
}

PipelineOffloadBackend::PipelineOffloadBackend(std::shared_ptr<DictationPipeline> pipeline,
                                               std::vector<std::string> languages)
    : languages_(std::move(languages)),
      pipeline_(std::move(pipeline)),
      vad_(std::make_shared<EnergyVoiceActivity>(vadThreshold, vadSentencePause)),
      markerPrefix_(std::string(1, '\0') + "offload " + makeUUID() + " ") {}

PipelineOffloadBackend::~PipelineOffloadBackend() = default;

bool PipelineOffloadBackend::isWarm() {
  std::lock_guard lock(mutex_);
  return warm_;
}

void PipelineOffloadBackend::startOutputs() {
  std::lock_guard lock(mutex_);
  if (readerStarted_) return;
  readerStarted_ = true;
  outputsTask_ =
      OwnedTask([weak = weak_from_this(), outputs = pipeline_->outputs()](std::stop_token stop) {
        ::pthread_setname_np(::pthread_self(), "offload.partial");
        while (auto output = outputs.next(stop)) {
          // Outputs that come when the backend is gone are dropped.
          if (auto self = weak.lock()) self->take(*output);
        }
      });
}

void PipelineOffloadBackend::take(const PipelineOutput& output) {
  std::unique_lock lock(mutex_);
  if (const auto* draft = std::get_if<PipelineOutput::Draft>(&output.value)) {
    if (!draft->text.starts_with(markerPrefix_)) return;
    const std::string_view number = std::string_view(draft->text).substr(markerPrefix_.size());
    std::uint64_t marker = 0;
    std::from_chars(number.data(), number.data() + number.size(), marker);
    markersTaken_ = std::max(markersTaken_, marker);
    changed_.notify_all();
    return;
  }
  // What came before the current dictation's marker belongs to an earlier dictation.
  if (markersTaken_ < dictationMarker_) return;
  if (const auto* failed = std::get_if<PipelineOutput::Failed>(&output.value)) {
    lastError_ = failed->error;
    return;
  }
  const auto* transcript = std::get_if<PipelineOutput::Transcript>(&output.value);
  if (!transcript) return;
  std::string text = joinedText(transcript->transcript);
  if (text == lastPartial_) return;
  lastPartial_ = text;
  if (!partial_) return;
  PartialText partial = partial_;
  inPartial_ = true;
  lock.unlock();
  try {
    partial(text);
  } catch (const std::exception& error) {
    Diagnostics::report(component, "the partial-text callback threw", error.what());
  }
  lock.lock();
  inPartial_ = false;
  changed_.notify_all();
}

std::uint64_t PipelineOffloadBackend::mark() {
  std::uint64_t marker;
  {
    std::lock_guard lock(mutex_);
    marker = ++markersSent_;
  }
  pipeline_->outputs().yield(PipelineOutput::draft(markerPrefix_ + std::to_string(marker)));
  return marker;
}

void PipelineOffloadBackend::awaitMark(std::unique_lock<std::mutex>& lock, std::uint64_t marker) {
  const Deadline deadline = deadlineAfter(readerBound);
  if (!changed_.wait_until(lock, deadline, [&] { return markersTaken_ >= marker; })) {
    Diagnostics::report(component, "the output reader did not catch up in time");
  }
}

void PipelineOffloadBackend::dropPartialLocked(std::unique_lock<std::mutex>& lock) {
  partial_ = nullptr;
  const Deadline deadline = deadlineAfter(readerBound);
  if (!changed_.wait_until(lock, deadline, [&] { return !inPartial_; })) {
    Diagnostics::report(component, "the partial-text callback did not return in time");
  }
}

void PipelineOffloadBackend::prewarm() {
  startOutputs();
  if (offers(languages_, "english")) pipeline_->prewarm(LanguageChoice::english, false);
  if (offers(languages_, "bangla")) pipeline_->prewarm(LanguageChoice::bangla, true);
  std::lock_guard lock(mutex_);
  warm_ = true;
}

void PipelineOffloadBackend::begin(const OffloadStart& start, PartialText partial) {
  startOutputs();
  const std::uint64_t opening = mark();
  std::optional<std::string> source;
  {
    std::lock_guard lock(mutex_);
    source = std::exchange(source_, std::nullopt);
    partial_ = std::move(partial);
    lastPartial_.clear();
    lastError_.reset();
    dictationMarker_ = opening;
  }
  vad_->reset();
  pipeline_->begin(choiceOf(start.language), start.appBundleID.value_or(defaultAppBundleID),
                   std::move(source));
  // Everything the pipeline reported while it began lies before this marker.
  const std::uint64_t begun = mark();
  std::unique_lock lock(mutex_);
  awaitMark(lock, begun);
  if (dictationMarker_ == opening && lastError_) throw *lastError_;
}

void PipelineOffloadBackend::useAudioSource(const std::string& source) {
  std::lock_guard lock(mutex_);
  source_ = source;
}

void PipelineOffloadBackend::append(std::span<const float> samples) {
  pipeline_->append(samples);
  for (const VoiceActivityEvent& event : vad_->accept(samples)) {
    if (const auto* ended = std::get_if<VoiceActivityEvent::SentenceEnded>(&event.value)) {
      pipeline_->sentenceEnded(ended->range);
    }
  }
}

OffloadFinal PipelineOffloadBackend::finish() {
  const PipelineReport report = pipeline_->finish();
  // The live words and failures of the dictation's end are taken before the final goes out.
  const std::uint64_t finished = mark();
  std::unique_lock lock(mutex_);
  awaitMark(lock, finished);
  dropPartialLocked(lock);
  if (report.final.empty() && lastError_) throw *lastError_;
  return OffloadFinal{
      .session = makeUUID(),
      .text = report.final,
      .language = report.language == SpokenLanguage::bangla ? "bangla" : "english",
      .samplesReceived = 0,
      .macFinishMs = report.finishMs,
      .macFlushMs = report.flushMs,
      .secondPassWaitMs = report.secondPassWaitMs,
      .llmUsed = report.llmUsed,
      .raw = report.merged,
  };
}

void PipelineOffloadBackend::cancel() {
  {
    std::unique_lock lock(mutex_);
    dropPartialLocked(lock);
  }
  pipeline_->cancel();
}

}  // namespace nelva
