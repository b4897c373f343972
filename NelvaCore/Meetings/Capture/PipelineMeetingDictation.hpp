#pragma once

// The meeting transcriber's Bangla dictations and English clean-up, carried out by the real
// dictation pipeline: every call goes to the pipeline's operation of the same name. The
// pipeline reports a failure (a missing model) on its output stream rather than by throwing, so
// a reader thread keeps the failures of the running dictation, and finish throws the telling one
// when the dictation ended without text: an engine that was not ready yet is known to be missing
// a moment later, so finish waits up to `failureWait` for that. The transcriber then reports the
// region as unreadable.
//
//   auto dictation = std::make_shared<PipelineMeetingDictation>(pipeline);
//   ChunkTranscriber transcriber({.english = recognizer, .pipeline = dictation, ...});
//
// Thread contract: an actor, as MeetingDictation asks. One mutex guards the kept failure; the
// reader thread ends when the adapter goes away. finish blocks as the pipeline's does, and at
// most `failureWait` more after a dictation without text.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

#include "NelvaCore/Dictation/DictationPipeline.hpp"
#include "NelvaCore/Foundation/OwnedTask.hpp"
#include "NelvaCore/Meetings/Capture/MeetingDictation.hpp"

namespace nelva {

class PipelineMeetingDictation final : public MeetingDictation {
 public:
  explicit PipelineMeetingDictation(std::shared_ptr<DictationPipeline> pipeline);
  ~PipelineMeetingDictation() override;

  void begin(LanguageChoice choice, const std::string& appBundleID) override;
  void append(std::span<const float> samples) override;
  void sentenceEnded(AudioRange range) override;
  PipelineReport finish() override;
  std::string postProcess(const std::string& text, SpokenLanguage language) override;

  static constexpr std::chrono::seconds failureWait{3};

 private:
  const std::shared_ptr<DictationPipeline> pipeline_;
  std::mutex mutex_;
  std::condition_variable failed_;
  std::optional<NelvaError> failure_;
  OwnedTask reader_;
};

}  // namespace nelva
