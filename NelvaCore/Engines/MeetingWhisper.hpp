#pragma once

// The Whisper recogniser as meeting transcription uses it: it names the language of a stretch of
// audio and reads English audio into text, optionally steered by a prompt. Every answer is
// optional: a missing model, a failed request or empty audio give none, and the caller decides
// what to do without one. Declared with the speech engines that implement it; meeting
// capture drives it.
//
//   if (auto tag = whisper->language(samples); tag && *tag == "en") {
//     auto text = whisper->english(samples, previousLine);  // none when nothing was read
//   }
//
// Thread contract: implementations are actors; calls may come from any thread at once. None of
// the operations throws.

#include <optional>
#include <span>
#include <string>

namespace nelva {

class MeetingWhisper {
 public:
  virtual ~MeetingWhisper() = default;

  // The language tag of the samples, as the model gives it; none when there is no answer.
  virtual std::optional<std::string> language(std::span<const float> samples) = 0;
  // The English text of the samples without a prompt; none when there is no answer.
  virtual std::optional<std::string> english(std::span<const float> samples) = 0;
  // The English text of the samples, steered by the prompt when one is given.
  virtual std::optional<std::string> english(std::span<const float> samples,
                                             const std::optional<std::string>& prompt) = 0;
};

}  // namespace nelva
