#include "NelvaCore/Meetings/Capture/PipelineMeetingDictation.hpp"

#include <exception>
#include <utility>
#include <variant>

namespace nelva {

PipelineMeetingDictation::PipelineMeetingDictation(std::shared_ptr<DictationPipeline> pipeline)
    : pipeline_(std::move(pipeline)) {
  reader_ = OwnedTask([this, outputs = pipeline_->outputs()](std::stop_token stop) {
    try {
      while (auto output = outputs.next(stop)) {
        if (const auto* failed = std::get_if<PipelineOutput::Failed>(&output->value)) {
          {
            const std::lock_guard lock(mutex_);
            // A later "not ready" says less than the reason it was not.
            if (!failure_ || failed->error.kind() != NelvaError::Kind::engineNotReady) {
              failure_ = failed->error;
            }
          }
          failed_.notify_all();
        }
      }
    } catch (const std::exception&) {
      // Stopped (the adapter goes away) or the stream ended with an error: nothing more to keep.
    }
  });
}

PipelineMeetingDictation::~PipelineMeetingDictation() {
  reader_ = OwnedTask();
  pipeline_->cancel();
}

void PipelineMeetingDictation::begin(LanguageChoice choice, const std::string& appBundleID) {
  {
    const std::lock_guard lock(mutex_);
    failure_.reset();
  }
  pipeline_->begin(choice, appBundleID);
}

void PipelineMeetingDictation::append(std::span<const float> samples) {
  pipeline_->append(samples);
}

void PipelineMeetingDictation::sentenceEnded(AudioRange range) { pipeline_->sentenceEnded(range); }

PipelineReport PipelineMeetingDictation::finish() {
  PipelineReport report = pipeline_->finish();
  if (report.final.empty()) {
    std::unique_lock lock(mutex_);
    failed_.wait_for(lock, failureWait, [this] {
      return failure_ && failure_->kind() != NelvaError::Kind::engineNotReady;
    });
    if (failure_) throw *failure_;
  }
  return report;
}

std::string PipelineMeetingDictation::postProcess(const std::string& text,
                                                  SpokenLanguage language) {
  return pipeline_->postProcess(text, language);
}

}  // namespace nelva
