#pragma once

// The speaker model as block diarization uses it: who spoke when in one block of audio, and the
// voice embedding of a stretch of speech. Samples are 16 kHz mono. Declared with the
// speech engines that implement it; meeting capture drives it.
//
//   LocalDiarization found = backend.diarize(samples, /*speakers=*/2);
//   std::vector<float> voice = backend.embed(samples);
//
// Thread contract: every call blocks until the model has answered and throws the engine's error
// on any failure; implementations decide how long they wait and say so.

#include <optional>
#include <span>
#include <vector>

#include "NelvaCore/Engines/LocalDiarization.hpp"

namespace nelva {

class SpeakerBlockBackend {
 public:
  virtual ~SpeakerBlockBackend() = default;

  virtual LocalDiarization diarize(std::span<const float> samples) = 0;
  // With an expected speaker count; a backend that cannot use one ignores it.
  virtual LocalDiarization diarize(std::span<const float> samples, std::optional<int> speakers) {
    (void)speakers;
    return diarize(samples);
  }
  virtual std::vector<float> embed(std::span<const float> samples) = 0;
};

}  // namespace nelva
