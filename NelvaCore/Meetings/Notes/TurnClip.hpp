#pragma once

// The stretch of meeting audio to play for one speaker's turn, made from the turn's transcript
// lines: the first line's track, from the earliest start to the latest end of that track's
// lines, widened by a padding. A plain value; pure functions.
//
//   if (auto clip = TurnClip::turn(lines, TurnClip::pad))
//     play(store.samples(clip->track, clip->start, clip->end));

#include <optional>
#include <vector>

#include "NelvaCore/Meetings/Records/MeetingTrack.hpp"
#include "NelvaCore/Meetings/Records/TranscriptLine.hpp"

namespace nelva {

struct TurnClip {
  static constexpr double pad = 0.2;  // seconds

  MeetingTrack track = MeetingTrack::me;
  double start = 0;  // meeting seconds
  double end = 0;    // meeting seconds

  double duration() const { return end - start; }

  // None without lines, or when the lines of the first line's track span no time; lines of
  // other tracks are ignored. The start is never below 0.
  static std::optional<TurnClip> turn(const std::vector<TranscriptLine>& lines, double padding);

  bool operator==(const TurnClip&) const = default;
};

}  // namespace nelva
