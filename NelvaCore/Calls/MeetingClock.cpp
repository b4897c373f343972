#include "NelvaCore/Calls/MeetingClock.hpp"

namespace nelva {

std::optional<double> MeetingClock::seconds(Date t) const {
  if (t < start) return std::nullopt;
  double paused = 0;
  for (const auto& pause : pauses) {
    if (!(pause.start < t)) continue;  // not begun by t: not counted yet
    if (t < pause.end) return std::nullopt;
    paused += pause.duration();
  }
  return (t - start) - paused;
}

}  // namespace nelva
