#pragma once

// Turns captured PCM buffers of one format into the library's audio format (16 kHz, mono, 32-bit
// float): the channels are averaged into one, then resampled with libsoxr in streaming mode. The
// resampler keeps its state from one buffer to the next and is never flushed in between, so a
// stream cut into buffers comes out as if it had been converted in one piece (with the filter's
// delay at the start: the first buffers may give nothing, a later one a little more than its
// share).
//
//   auto converter = SpeechFormatConverter::make({.sampleRate = 48000, .channelCount = 2});
//   std::vector<float> out(capacity);
//   auto produced = converter->convert(buffer, out.data(), out.size());   // none on an error
//
// Thread contract: one thread at a time converts (the capture's tap thread); the object keeps the
// stream's state. Nothing here blocks.

#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

#include "NelvaCore/Platform/AudioEngine.hpp"

namespace nelva {

class SpeechFormatConverter {
 public:
  static constexpr double targetRate = 16000;
  static constexpr AudioFormat targetFormat{.sampleRate = targetRate, .channelCount = 1};

  // None when no converter can be built from this format: a sample rate that is not a positive
  // finite number, no channels, or a ratio the resampler refuses.
  static std::shared_ptr<SpeechFormatConverter> make(AudioFormat input);
  ~SpeechFormatConverter();
  SpeechFormatConverter(const SpeechFormatConverter&) = delete;
  SpeechFormatConverter& operator=(const SpeechFormatConverter&) = delete;

  const AudioFormat& inputFormat() const { return input_; }

  // Converts one buffer of inputFormat, writing at most `capacity` samples; what does not fit
  // stays in the resampler for the next call. The number of samples written, or none when the
  // buffer's format differs or the resampler reports an error.
  std::optional<std::size_t> convert(const AudioPCMBuffer& buffer, float* output,
                                     std::size_t capacity);

 private:
  struct Resampler;
  SpeechFormatConverter(AudioFormat input, Resampler* resampler);

  AudioFormat input_;
  Resampler* resampler_;
  std::vector<float> mono_;
  std::vector<float> pending_;  // input the resampler had no room for yet
};

}  // namespace nelva
