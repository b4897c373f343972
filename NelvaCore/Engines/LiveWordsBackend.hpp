#pragma once

// The live-caption backend of meeting capture: each recorded track's audio, told apart by a key
// ("me" for the microphone, "them" for the call audio), gives a running caption text of its own.
// Declared with the speech engines that implement it; meeting capture drives it.
//
//   if (auto text = backend->liveAudio(samples, "them")) showCaption("them", *text);
//   auto sealed = backend->liveCut("them");   // the line is done; the next one starts empty
//   backend->liveEnd();                       // the recording is over
//
// Thread contract: implementations are actors; the driver may call for both keys from different
// threads at once.

#include <optional>
#include <span>
#include <string>

namespace nelva {

class LiveWordsBackend {
 public:
  virtual ~LiveWordsBackend() = default;

  // Feeds the next samples of the key's track; the key's current live reading, or none.
  virtual std::optional<std::string> liveAudio(std::span<const float> samples,
                                               const std::string& key) = 0;
  // Closes the key's current live text and returns it, or none.
  virtual std::optional<std::string> liveCut(const std::string& key) = 0;
  // Ends every live stream.
  virtual void liveEnd() = 0;
};

}  // namespace nelva
