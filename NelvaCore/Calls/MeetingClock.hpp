#pragma once

// A meeting's own time line: maps a wall-clock time to meeting seconds, which count from the
// meeting's start and leave out the time the recording was paused. A plain value; no JSON form.
//
//   MeetingClock clock{.start = started, .pauses = {{pausedAt, resumedAt}}};
//   std::optional<double> second = clock.seconds(captionStart);   // none: before start or paused

#include <optional>
#include <vector>

#include "NelvaCore/Foundation/Date.hpp"

namespace nelva {

// A wall-clock interval; its end is not earlier than its start.
struct DateInterval {
  Date start;
  Date end;

  double duration() const { return end - start; }
  bool operator==(const DateInterval&) const = default;
};

struct MeetingClock {
  Date start;  // meeting second 0
  // Intervals during which the recording was paused, in the caller's order: they need not be
  // sorted and overlapping ones are not merged. A pause still going on needs some end.
  std::vector<DateInterval> pauses;

  // Meeting seconds at t; none when t is before start or strictly inside a pause. A time at a
  // pause's start or end is not inside it, so the time line has no jump: every pause that began
  // before t and had ended by t is subtracted whole.
  std::optional<double> seconds(Date t) const;

  bool operator==(const MeetingClock&) const = default;
};

}  // namespace nelva
