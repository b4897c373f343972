/*
 * Holds PCM audio in one of two vectors, chosen by sample type, and hands samples out as floats
 * whatever the type and layout. make() checks the format and capacity before the private
 * constructor allocates, so the other methods can count on at least one channel and one frame of
 * storage. sample() and setSample() both find their place through index(), and int16 values are
 * scaled by 32768 in both directions.
 */
#include "NelvaCore/Platform/Speech/SpeechAudio.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>
#include <stdexcept>

namespace nelva {

bool SpeechAudioFormat::isValid() const {
  return std::isfinite(sampleRate) && sampleRate > 0 && channels > 0;
}

std::string SpeechAudioFormat::description() const {
  char rate[32];
  std::snprintf(rate, sizeof rate, "%g", sampleRate);
  return std::string(rate) + " Hz, " + std::to_string(channels) + " ch, " +
         std::string(toString(sampleFormat)) + (interleaved ? ", interleaved" : ", planar");
}

std::optional<SpeechAudioBuffer> SpeechAudioBuffer::make(const SpeechAudioFormat& format,
                                                         std::uint64_t frameCapacity) {
  if (!format.isValid() || frameCapacity == 0 || frameCapacity > maxFrames) return std::nullopt;
  try {
    return SpeechAudioBuffer(format, static_cast<std::uint32_t>(frameCapacity));
  } catch (const std::bad_alloc&) {
    // As a platform buffer that cannot be allocated: no buffer, and the caller drops the audio.
    return std::nullopt;
  } catch (const std::length_error&) {
    return std::nullopt;
  }
}

SpeechAudioBuffer::SpeechAudioBuffer(const SpeechAudioFormat& format, std::uint32_t capacity)
    : format_(format), capacity_(capacity) {
  // Widened before multiplying, since a 32-bit product could wrap: 3000000000 frames of 2 channels
  // need 6000000000 samples.
  const std::size_t samples = std::size_t{capacity} * format.channels;
  if (format.sampleFormat == SpeechSampleFormat::float32) {
    floats_.assign(samples, 0.0f);
  } else {
    int16s_.assign(samples, 0);
  }
}

void SpeechAudioBuffer::setFrameLength(std::uint32_t frames) {
  length_ = std::min(frames, capacity_);
}

std::size_t SpeechAudioBuffer::index(std::uint32_t channel, std::uint32_t frame) const {
  // For frame 2 of channel 1 in a stereo buffer of capacity 100, interleaved gives 2 * 2 + 1 = 5
  // and planar 1 * 100 + 2 = 102. Planar blocks are spaced by capacity, not length, so
  // setFrameLength() moves no samples.
  return format_.interleaved ? std::size_t{frame} * format_.channels + channel
                             : std::size_t{channel} * capacity_ + frame;
}

float SpeechAudioBuffer::sample(std::uint32_t channel, std::uint32_t frame) const {
  const std::size_t i = index(channel, frame);
  if (format_.sampleFormat == SpeechSampleFormat::float32) return floats_[i];
  return static_cast<float>(int16s_[i]) / 32768.0f;
}

void SpeechAudioBuffer::setSample(std::uint32_t channel, std::uint32_t frame, float value) {
  const std::size_t i = index(channel, frame);
  if (format_.sampleFormat == SpeechSampleFormat::float32) {
    floats_[i] = value;
  } else {
    int16s_[i] = toInt16Sample(value);
  }
}

std::vector<float> SpeechAudioBuffer::channelFloats(std::uint32_t channel) const {
  std::vector<float> samples(length_);
  for (std::uint32_t frame = 0; frame < length_; ++frame) samples[frame] = sample(channel, frame);
  return samples;
}

std::int16_t toInt16Sample(float sample) {
  // NaN would pass through the clamp unchanged, and casting it to an integer is undefined.
  if (std::isnan(sample)) return 0;
  const float scaled = std::nearbyint(sample * 32768.0f);
  // Clipped before the cast because 1.0 scales to 32768, one more than int16 holds, and becomes
  // 32767; -1.0 fits exactly as -32768.
  return static_cast<std::int16_t>(std::clamp(scaled, -32768.0f, 32767.0f));
}

}  // namespace nelva
