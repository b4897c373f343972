#pragma once

// Where speech starts and where a sentence ends in a stream of 16 kHz mono samples, judged by the
// root-mean-square energy of 20 ms frames (320 samples): a frame at or above the threshold is
// speech; a run of silent frames lasting the sentence pause ends the sentence. Times count the
// frames analysed since the last reset, 0.02 s each, so they match the caller's own clock as long
// as it feeds every sample of its stream exactly once.
//
//   auto vad = std::make_shared<EnergyVoiceActivity>(0.01f, 0.5);
//   for (const auto& event : vad->accept(samples)) {
//     if (auto* end = std::get_if<VoiceActivityEvent::SentenceEnded>(&event.value)) ...
//   }
//   bool paused = vad->isSilent(0.3);
//
// Thread contract: an actor; every member may be called from any thread, one call running at a
// time in arrival order, so a caller that waits for each accept before the next gets its events in
// stream order. Nothing blocks beyond the object's own lock.

#include <mutex>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "NelvaCore/Dictation/DictationTypes.hpp"

namespace nelva {

struct VoiceActivityEvent {
  // Speech began at this many seconds from the stream start.
  struct SpeechStarted {
    double at = 0;
    bool operator==(const SpeechStarted&) const = default;
  };
  // A sentence ended: from the start of its first speech frame to the end of its last one.
  struct SentenceEnded {
    AudioRange range;
    bool operator==(const SentenceEnded&) const = default;
  };
  using Value = std::variant<SpeechStarted, SentenceEnded>;

  Value value;

  static VoiceActivityEvent speechStarted(double at) { return {SpeechStarted{at}}; }
  static VoiceActivityEvent sentenceEnded(AudioRange range) { return {SentenceEnded{range}}; }
  bool operator==(const VoiceActivityEvent&) const = default;
};

// One detector per stream, shared by reference.
class VoiceActivityDetector {
 public:
  virtual ~VoiceActivityDetector() = default;
  // Analyses the samples; the events they completed, in the order they occurred.
  virtual std::vector<VoiceActivityEvent> accept(std::span<const float> samples) = 0;
  // Whether at least this many seconds of silence have passed since the latest speech frame (or
  // since the reset, when there was none).
  virtual bool isSilent(double forLast) = 0;
  // Forgets the stream; the clock starts again at 0.
  virtual void reset() = 0;
};

class EnergyVoiceActivity : public VoiceActivityDetector {
 public:
  static constexpr int frameLength = 320;

  EnergyVoiceActivity(float threshold, double minSentencePause);

  std::vector<VoiceActivityEvent> accept(std::span<const float> samples) override;
  bool isSilent(double forLast) override;
  // A sentence still open is dropped without an event; threshold and pause keep their values.
  void reset() override;

  float threshold() const;
  void setThreshold(float threshold);
  double minSentencePause() const;
  void setMinSentencePause(double seconds);

 private:
  mutable std::mutex mutex_;
  float threshold_;
  double minSentencePause_;
  std::vector<float> carry_;
  long long framesSeen_ = 0;
  std::optional<double> speechStart_;
  std::optional<double> lastSpeechEnd_;
  long long silentFrames_ = 0;
};

}  // namespace nelva
