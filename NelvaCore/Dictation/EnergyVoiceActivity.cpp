// Built with -ffp-contract=off: the frame energy is a single-precision sum of squares in sample
// order, and a fused multiply-add would round differently, moving frames that sit right at the
// threshold (a constant 0.01 frame must come out just below 0.01) to the other side.

#include "NelvaCore/Dictation/EnergyVoiceActivity.hpp"

#include <cmath>

namespace nelva {
namespace {

constexpr double frameSeconds = 0.02;

// sqrt(Σ s² ÷ 320), every step in 32-bit floating point.
float frameRMS(const float* frame) {
  float sum = 0.0f;
  for (int i = 0; i < EnergyVoiceActivity::frameLength; ++i) sum += frame[i] * frame[i];
  return std::sqrt(sum / static_cast<float>(EnergyVoiceActivity::frameLength));
}

}  // namespace

EnergyVoiceActivity::EnergyVoiceActivity(float threshold, double minSentencePause)
    : threshold_(threshold), minSentencePause_(minSentencePause) {}

std::vector<VoiceActivityEvent> EnergyVoiceActivity::accept(std::span<const float> samples) {
  std::lock_guard guard(mutex_);
  std::vector<VoiceActivityEvent> events;
  carry_.insert(carry_.end(), samples.begin(), samples.end());
  std::size_t offset = 0;
  while (carry_.size() - offset >= frameLength) {
    const float rms = frameRMS(carry_.data() + offset);
    offset += frameLength;
    const long long index = framesSeen_++;
    // A NaN rms fails this comparison and counts as silence.
    if (rms >= threshold_) {
      // The frame's time is its index times 0.02, never a running sum, so that times stay exact
      // multiples however long the stream runs.
      const double t = static_cast<double>(index) * frameSeconds;
      if (!speechStart_) {
        speechStart_ = t;
        events.push_back(VoiceActivityEvent::speechStarted(t));
      }
      lastSpeechEnd_ = t + frameSeconds;
      silentFrames_ = 0;
    } else {
      ++silentFrames_;
      if (speechStart_ && lastSpeechEnd_ &&
          minSentencePause_ <= static_cast<double>(silentFrames_) * frameSeconds) {
        events.push_back(
            VoiceActivityEvent::sentenceEnded({.start = *speechStart_, .end = *lastSpeechEnd_}));
        speechStart_.reset();
        lastSpeechEnd_.reset();
      }
    }
  }
  carry_.erase(carry_.begin(), carry_.begin() + static_cast<std::ptrdiff_t>(offset));
  return events;
}

bool EnergyVoiceActivity::isSilent(double forLast) {
  std::lock_guard guard(mutex_);
  return forLast <= static_cast<double>(silentFrames_) * frameSeconds;
}

void EnergyVoiceActivity::reset() {
  std::lock_guard guard(mutex_);
  carry_.clear();
  framesSeen_ = 0;
  silentFrames_ = 0;
  speechStart_.reset();
  lastSpeechEnd_.reset();
}

float EnergyVoiceActivity::threshold() const {
  std::lock_guard guard(mutex_);
  return threshold_;
}

void EnergyVoiceActivity::setThreshold(float threshold) {
  std::lock_guard guard(mutex_);
  threshold_ = threshold;
}

double EnergyVoiceActivity::minSentencePause() const {
  std::lock_guard guard(mutex_);
  return minSentencePause_;
}

void EnergyVoiceActivity::setMinSentencePause(double seconds) {
  std::lock_guard guard(mutex_);
  minSentencePause_ = seconds;
}

}  // namespace nelva
