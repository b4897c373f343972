#pragma once

// Known signals for the audio tests and benchmarks, and a check of what came out: sine buffers in
// any format, and the least-squares fit of one sine frequency to a stretch of samples (its
// amplitude, and what is left over when the fitted sine is taken away).

#include <cstdint>
#include <span>
#include <vector>

#include "NelvaCore/Platform/AudioEngine.hpp"

namespace nelva::testing {

// frames of a sine at `frequency` Hz, one amplitude per channel, starting at frame `first` of the
// stream (so consecutive buffers join without a seam).
AudioPCMBuffer sineBuffer(AudioFormat format, std::uint32_t frames, std::int64_t first,
                          double frequency, const std::vector<float>& amplitudes);

// The same signal as interleaved frames.
std::vector<float> interleavedSine(AudioFormat format, std::int64_t frames, std::int64_t first,
                                   double frequency, const std::vector<float>& amplitudes);

struct SineFit {
  double amplitude = 0;
  // Root mean square of the samples minus the fitted sine.
  double residual = 0;
};

// Fits a·sin + b·cos at `frequency` (any phase) to the samples, taken at `rate`.
SineFit fitSine(std::span<const float> samples, double frequency, double rate);

}  // namespace nelva::testing
