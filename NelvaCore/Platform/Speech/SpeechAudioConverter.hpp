#pragma once

// Converts buffers of one PCM format into another: sample rate through libsoxr (high quality,
// streaming, so the filter's delay carries over from one call to the next), sample type, layout
// and a mono input spread over several channels. The caller pulls: each convert() fills one
// output buffer from whatever its input block hands over.
//
//   SpeechAudioConverter converter(SpeechAudioFormat::nelvaInput(), {.sampleRate = 48000});
//   bool given = false;
//   std::optional<std::string> error;
//   auto status = converter.convert(output, error,
//       [&](std::uint32_t, SpeechAudioConverter::InputStatus& status) -> const SpeechAudioBuffer* {
//         if (given) { status = SpeechAudioConverter::InputStatus::noDataNow; return nullptr; }
//         given = true;
//         status = SpeechAudioConverter::InputStatus::haveData;
//         return &input;
//       });
//
// Equal rates need no resampling and are converted sample by sample, exactly and without delay.
// Samples the resampler holds back stay inside it until more input comes or the input block
// reports the end of the stream.
//
// Thread contract: one thread at a time uses a converter; it never blocks.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "NelvaCore/Foundation/EnumText.hpp"
#include "NelvaCore/Platform/Speech/SpeechAudio.hpp"

struct soxr;

namespace nelva {

class SpeechAudioConverter {
 public:
  // What the input block says about the input.
  enum class InputStatus { haveData, noDataNow, endOfStream };
  // How one convert() ended: the output is full; the input has nothing more for now (the
  // output holds what could be made); the stream has ended and everything has come out; a
  // failure, described in the error out-value.
  enum class OutputStatus { haveData, inputRanDry, endOfStream, error };

  // Asked for input with the number of input frames that would fill the output. Returns a
  // buffer in the input format with status haveData (it is read before the block is asked
  // again), or null with noDataNow or endOfStream.
  using InputBlock =
      std::function<const SpeechAudioBuffer*(std::uint32_t framesNeeded, InputStatus& status)>;

  // Throws SpeechAnalysisError when either format is not valid, or when the channel counts
  // differ and the input has more than one channel.
  SpeechAudioConverter(const SpeechAudioFormat& from, const SpeechAudioFormat& to);
  ~SpeechAudioConverter();
  SpeechAudioConverter(SpeechAudioConverter&& other) noexcept;
  SpeechAudioConverter& operator=(SpeechAudioConverter&& other) noexcept;
  SpeechAudioConverter(const SpeechAudioConverter&) = delete;
  SpeechAudioConverter& operator=(const SpeechAudioConverter&) = delete;

  const SpeechAudioFormat& inputFormat() const { return from_; }
  const SpeechAudioFormat& outputFormat() const { return to_; }

  // Fills `output` (whose format must be the output format) from its start, setting its frame
  // length to what was made. On a failure it returns OutputStatus::error and sets `error`.
  OutputStatus convert(SpeechAudioBuffer& output, std::optional<std::string>& error,
                       const InputBlock& input);

  // One buffer of a stream fed buffer by buffer: the output has room for the rate ratio's worth
  // of frames and 32 more (for what the resampler held back last time), and the input is handed
  // over once, so the converter keeps its state for the next buffer. None when no output buffer
  // can be made or the conversion fails.
  std::optional<SpeechAudioBuffer> convertBuffer(const SpeechAudioBuffer& input);
  // Once the stream's last buffer has gone through convertBuffer: what the resampler still
  // holds, a buffer at a time; none when nothing is left (at once without resampling).
  std::optional<SpeechAudioBuffer> drain();

 private:
  std::size_t pendingFrames() const { return pending_.size() / to_.channels; }
  // Appends a buffer's valid frames to the pending samples, spread over the output channels.
  void takeIn(const SpeechAudioBuffer& buffer);
  void writeOut(SpeechAudioBuffer& output, std::uint32_t at, const float* samples,
                std::size_t frames) const;

  SpeechAudioFormat from_;
  SpeechAudioFormat to_;
  soxr* resampler_ = nullptr;  // none at equal rates
  bool inputEnded_ = false;
  bool flushed_ = false;
  // Input frames not yet taken by the resampler, interleaved over the output's channels.
  std::vector<float> pending_;
  std::vector<float> scratch_;
};

template <>
struct EnumTextTable<SpeechAudioConverter::InputStatus> {
  static constexpr std::string_view name = "converter input status";
  static constexpr std::array<EnumTextEntry<SpeechAudioConverter::InputStatus>, 3> entries{
      {{SpeechAudioConverter::InputStatus::haveData, "haveData"},
       {SpeechAudioConverter::InputStatus::noDataNow, "noDataNow"},
       {SpeechAudioConverter::InputStatus::endOfStream, "endOfStream"}}};
};

template <>
struct EnumTextTable<SpeechAudioConverter::OutputStatus> {
  static constexpr std::string_view name = "converter output status";
  static constexpr std::array<EnumTextEntry<SpeechAudioConverter::OutputStatus>, 4> entries{
      {{SpeechAudioConverter::OutputStatus::haveData, "haveData"},
       {SpeechAudioConverter::OutputStatus::inputRanDry, "inputRanDry"},
       {SpeechAudioConverter::OutputStatus::endOfStream, "endOfStream"},
       {SpeechAudioConverter::OutputStatus::error, "error"}}};
};

}  // namespace nelva
