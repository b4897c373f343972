/*
 * Finds the bounds in one walk seeded from the first line, and pads them only after the test for
 * an empty span, so padding cannot turn a turn of no length into a clip.
 */
#include "NelvaCore/Meetings/Notes/TurnClip.hpp"

#include <algorithm>

namespace nelva {

std::optional<TurnClip> TurnClip::turn(const std::vector<TranscriptLine>& lines, double padding) {
  if (lines.empty()) return std::nullopt;
  const MeetingTrack track = lines.front().track;
  double start = lines.front().start;
  double end = lines.front().end;
  for (const auto& line : lines) {
    if (line.track != track) continue;
    start = std::min(start, line.start);
    end = std::max(end, line.end);
  }
  if (!(start < end)) return std::nullopt;
  return TurnClip{.track = track, .start = std::max(0.0, start - padding), .end = end + padding};
}

}  // namespace nelva
