#pragma once

// The audio a speech analyser is fed: a PCM format (rate, channels, sample type, layout) and a
// buffer of frames in one format. The library's own audio is 16 kHz mono 32-bit float; an
// analyser may prefer another format, and SpeechAudioConverter gets the samples there.
//
//   auto buffer = SpeechAudioBuffer::make(SpeechAudioFormat::nelvaInput(), samples.size());
//   std::copy(samples.begin(), samples.end(), buffer->floats().begin());
//   buffer->setFrameLength(samples.size());
//
// Plain values: copy them between threads freely; one buffer is used by one thread at a time.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "NelvaCore/Foundation/EnumText.hpp"

namespace nelva {

// The type of one sample.
enum class SpeechSampleFormat { float32, int16 };

template <>
struct EnumTextTable<SpeechSampleFormat> {
  static constexpr std::string_view name = "speech sample format";
  static constexpr std::array<EnumTextEntry<SpeechSampleFormat>, 2> entries{
      {{SpeechSampleFormat::float32, "float32"}, {SpeechSampleFormat::int16, "int16"}}};
};

struct SpeechAudioFormat {
  double sampleRate = 16000.0;  // hertz
  std::uint32_t channels = 1;
  SpeechSampleFormat sampleFormat = SpeechSampleFormat::float32;
  // Frame after frame (true) or one block per channel (false); for one channel both lay the
  // samples out alike, but the formats still differ.
  bool interleaved = false;

  // The format samples arrive in from the dictation core: 32-bit float, 16 kHz, one channel,
  // not interleaved.
  static SpeechAudioFormat nelvaInput() { return {}; }

  // A positive finite rate and at least one channel.
  bool isValid() const;
  // "16000 Hz, 1 ch, float32, planar", for logs and test output.
  std::string description() const;

  // Every field equal: two formats that differ only in layout are different formats.
  bool operator==(const SpeechAudioFormat&) const = default;
};

// Frames of one format. The storage holds frameCapacity frames; frameLength of them are valid.
// Interleaved formats keep frame after frame; the others one block of frameCapacity samples per
// channel, channel 0 first.
class SpeechAudioBuffer {
 public:
  // The largest capacity a buffer can have: frame counts are 32-bit.
  static constexpr std::uint64_t maxFrames = 0xFFFFFFFFu;

  // A buffer with room for frameCapacity frames and a frame length of 0. None when the format
  // is not valid, the capacity is 0 or passes maxFrames, or the memory cannot be had.
  static std::optional<SpeechAudioBuffer> make(const SpeechAudioFormat& format,
                                               std::uint64_t frameCapacity);

  const SpeechAudioFormat& format() const { return format_; }
  std::uint32_t frameCapacity() const { return capacity_; }
  std::uint32_t frameLength() const { return length_; }
  // Clamped to the capacity.
  void setFrameLength(std::uint32_t frames);

  // The whole storage (capacity × channels samples) of a float32 or int16 buffer; empty for the
  // other type.
  std::span<float> floats() { return floats_; }
  std::span<const float> floats() const { return floats_; }
  std::span<std::int16_t> int16s() { return int16s_; }
  std::span<const std::int16_t> int16s() const { return int16s_; }

  // Sample `frame` of `channel` as a float in [-1, 1] (int16 divided by 32768), whatever the
  // type and layout. Frame and channel must lie inside the buffer.
  float sample(std::uint32_t channel, std::uint32_t frame) const;
  // Stores a float sample at `frame` of `channel`, as int16 for an int16 buffer (toInt16Sample).
  void setSample(std::uint32_t channel, std::uint32_t frame, float value);
  // The valid frames of one channel as floats.
  std::vector<float> channelFloats(std::uint32_t channel) const;

 private:
  SpeechAudioBuffer(const SpeechAudioFormat& format, std::uint32_t capacity);
  std::size_t index(std::uint32_t channel, std::uint32_t frame) const;

  SpeechAudioFormat format_;
  std::uint32_t capacity_ = 0;
  std::uint32_t length_ = 0;
  std::vector<float> floats_;
  std::vector<std::int16_t> int16s_;
};

// A float sample as 16-bit PCM: scaled by 32768, rounded to nearest and clipped.
std::int16_t toInt16Sample(float sample);

}  // namespace nelva
