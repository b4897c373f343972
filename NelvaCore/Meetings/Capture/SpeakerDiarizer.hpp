#pragma once

// What every meeting diarizer offers: who spoke when in one track's whole audio (16 kHz mono,
// from meeting second 0), as speaking turns in meeting seconds. ChannelOnlyDiarizer finds nobody:
// with it the tracks themselves are the speakers and every line keeps "Me" or "Them".
//
//   std::shared_ptr<SpeakerDiarizer> diarizer = std::make_shared<ChannelOnlyDiarizer>();
//   auto turns = diarizer->diarize(callAudio, MeetingTrack::them);   // empty
//
// Thread contract: diarize blocks until the speaker model has answered and throws its error;
// whether calls may overlap is the implementation's to say.

#include <span>
#include <string>
#include <vector>

#include "NelvaCore/Meetings/Capture/SpeakerTurn.hpp"
#include "NelvaCore/Meetings/Records/MeetingTrack.hpp"

namespace nelva {

class SpeakerDiarizer {
 public:
  virtual ~SpeakerDiarizer() = default;

  virtual std::string name() const = 0;
  virtual std::vector<SpeakerTurn> diarize(std::span<const float> samples) = 0;
  // The same for a named track; a diarizer that treats the tracks alike need not override it.
  virtual std::vector<SpeakerTurn> diarize(std::span<const float> samples, MeetingTrack track) {
    (void)track;
    return diarize(samples);
  }
};

class ChannelOnlyDiarizer final : public SpeakerDiarizer {
 public:
  std::string name() const override { return "channel-only"; }
  std::vector<SpeakerTurn> diarize(std::span<const float>) override { return {}; }
  std::vector<SpeakerTurn> diarize(std::span<const float>, MeetingTrack) override { return {}; }
};

}  // namespace nelva
