#pragma once

// How well a diarization (the hypothesis) matches known speaker turns (the reference): the
// diarization error rate on a grid of fixed-length frames. Each reference speaker is paired with
// at most one hypothesis speaker, greedily by frame overlap; every reference frame is then
// correct, missed or confused, and every frame of hypothesis speech without reference speech is
// a false alarm. All rates are frame counts over the number of reference frames (1 when there
// are none). Where turns of one list overlap, the later turn holds the frame. A pure function.
//
//   auto result = DiarizationScore::score(truth, diarizer->finalTurns()[MeetingTrack::them],
//                                         /*step=*/0.01);
//   result.der;   // (missed + false alarm + confusion) / reference frames

#include <cstddef>
#include <vector>

#include "NelvaCore/Meetings/Capture/SpeakerTurn.hpp"

namespace nelva::DiarizationScore {

struct Result {
  double der = 0;
  double missed = 0;      // reference frames without hypothesis speech
  double falseAlarm = 0;  // hypothesis frames without reference speech
  double confusion = 0;   // reference frames whose hypothesis speaker is not mapped to theirs
  int speakersFound = 0;  // distinct labels of the hypothesis
  int speakersTrue = 0;   // distinct labels of the reference

  bool operator==(const Result&) const = default;
};

// The largest grid the score builds: the latest end over the step may not pass it (ten hours in
// frames of 4 ms), so a tiny step cannot make it allocate without bound.
inline constexpr std::size_t maxFrames = 9'000'000;

// Throws std::invalid_argument when the step is not a number above 0, a time is not finite, or
// the grid would have more than maxFrames frames.
Result score(const std::vector<SpeakerTurn>& reference, const std::vector<SpeakerTurn>& hypothesis,
             double step);

}  // namespace nelva::DiarizationScore
