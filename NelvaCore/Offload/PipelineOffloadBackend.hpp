#pragma once

// The computer's engine behind a phone's streamed dictation, over the host's own dictation
// pipeline. It does what the pipeline does not do by itself when a phone feeds it: it reads the
// pipeline's output stream and hands the live words on as one partial text whenever that text
// changed; it runs its own energy voice-activity detector (threshold 0.01, sentences end after 0.5
// s of quiet) over the phone's audio and tells the pipeline where each sentence ended, so Bangla
// sentences get their second pass while the phone is still speaking; and it turns the pipeline's
// report into the final message.
//
//   auto backend = PipelineOffloadBackend::make(pipeline, {"english", "bangla"});
//   backend->prewarm();                        // the host's call; the server never makes it
//   backend->begin(start, [](const std::string& text) { sendPartial(text); });
//   backend->append(samples);                  // 16 kHz, decoded from the phone's PCM
//   OffloadFinal final = backend->finish();    // session and samplesReceived are the caller's
//
// The backend is the only reader of the pipeline's output stream, for its whole life. It marks
// the points where a dictation begins and ends by putting markers of its own into that stream
// (drafts whose text starts with a NUL character, which no dictation produces), so that a failure
// the pipeline reported for an earlier dictation is never charged to the next, and a failure the
// pipeline reported while it began or finished is seen by begin or finish even when the reader
// had not reached it yet.
//
// Thread contract: an actor. Every member may be called from any thread; one mutex guards the
// state and is never held while the pipeline or the detector works, nor while the partial
// callback runs. The output reader runs on a thread of its own, holds the backend weakly and is
// stopped and joined when the backend goes. Blocking: prewarm while the pipeline prepares its
// engines (and, for Bangla, until the text model has loaded); begin and finish for the
// pipeline's own calls, then at most readerBound for the reader to reach their marker; append
// for the pipeline's append and sentence cut; cancel for the pipeline's cancel. The partial
// callback is called on the reader's thread, never after finish or cancel has returned, and must
// not block.

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "NelvaCore/Dictation/DictationPipeline.hpp"
#include "NelvaCore/Dictation/EnergyVoiceActivity.hpp"
#include "NelvaCore/Foundation/NelvaError.hpp"
#include "NelvaCore/Foundation/OwnedTask.hpp"
#include "NelvaCore/Offload/OffloadDictationBackend.hpp"

namespace nelva {

class PipelineOffloadBackend final : public OffloadDictationBackend,
                                     public std::enable_shared_from_this<PipelineOffloadBackend> {
 public:
  // The application id of a dictation whose start names none.
  static constexpr const char* defaultAppBundleID = "nelva-lan";
  // The detector's settings.
  static constexpr float vadThreshold = 0.01f;
  static constexpr double vadSentencePause = 0.5;
  // How long begin and finish wait for the reader to take what the pipeline reported; the reader
  // only hands texts on without waiting, so this bound is never reached in practice.
  static constexpr double readerBound = 10;

  // Starts nothing. Throws std::invalid_argument without a pipeline.
  static std::shared_ptr<PipelineOffloadBackend> make(std::shared_ptr<DictationPipeline> pipeline,
                                                      std::vector<std::string> languages);
  ~PipelineOffloadBackend() override;
  PipelineOffloadBackend(const PipelineOffloadBackend&) = delete;
  PipelineOffloadBackend& operator=(const PipelineOffloadBackend&) = delete;

  std::vector<std::string> languages() const override { return languages_; }
  bool isWarm() override;
  // English first (not waiting for the text model), then Bangla (waiting for it), each only when
  // the list names it exactly; then the backend is warm, also when it names neither.
  void prewarm() override;
  // "english" and "bangla" begin dictations of that language, every other text an automatic one;
  // the application id is the start's, else "nelva-lan". Throws the NelvaError the pipeline
  // reported while it began.
  void begin(const OffloadStart& start, PartialText partial) override;
  // Kept for the next begin, which hands it to the pipeline.
  void useAudioSource(const std::string& source) override;
  void append(std::span<const float> samples) override;
  // Throws the last NelvaError the pipeline reported during the dictation only when the final
  // text is empty; otherwise the final wins. The final's session is a new id and its
  // samplesReceived 0.
  OffloadFinal finish() override;
  void cancel() override;

 private:
  PipelineOffloadBackend(std::shared_ptr<DictationPipeline> pipeline,
                         std::vector<std::string> languages);

  void startOutputs();
  // The reader's handling of one output.
  void take(const PipelineOutput& output);
  // Puts a marker into the output stream; its number.
  std::uint64_t mark();
  // Waits until the reader has taken the marker. With mutex_ held (released while waiting).
  void awaitMark(std::unique_lock<std::mutex>& lock, std::uint64_t marker);
  // Clears the callback and waits until the reader is no longer inside it. With mutex_ held.
  void dropPartialLocked(std::unique_lock<std::mutex>& lock);

  const std::vector<std::string> languages_;
  const std::shared_ptr<DictationPipeline> pipeline_;
  const std::shared_ptr<EnergyVoiceActivity> vad_;
  // Tells this backend's markers from anything else in the stream.
  const std::string markerPrefix_;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  PartialText partial_;
  std::string lastPartial_;
  std::optional<std::string> source_;
  bool warm_ = false;
  std::optional<NelvaError> lastError_;
  bool readerStarted_ = false;
  bool inPartial_ = false;
  std::uint64_t markersSent_ = 0;
  std::uint64_t markersTaken_ = 0;
  // The marker put in front of the current dictation: outputs before it belong to an earlier one.
  std::uint64_t dictationMarker_ = 0;

  OwnedTask outputsTask_;  // last: stopped and joined first
};

}  // namespace nelva
