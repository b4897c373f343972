#pragma once

// One speaking turn on a meeting's time line: who spoke from when to when, in meeting seconds.
// Diarization makes them from audio; speaker naming makes them from names read off the call (cues,
// captions), with the name as the speaker. A plain value.
//
//   SpeakerTurn turn{.start = 12.5, .end = 15, .speaker = "Speaker 2"};

#include <string>

namespace nelva {

struct SpeakerTurn {
  double start = 0;  // meeting seconds
  double end = 0;    // meeting seconds
  std::string speaker;

  bool operator==(const SpeakerTurn&) const = default;
};

}  // namespace nelva
