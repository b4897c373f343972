#pragma once

// One speaking turn on a meeting's time line: who spoke from when to when, in meeting seconds
// (seconds since the meeting's start, pauses not counted; see MeetingClock). JSON keys equal the
// field names; "platform" is left out when absent and reads null as absent.
//
//   CaptionTurn turn{.start = 12.5, .end = 15, .name = "Rahim",
//                    .platform = MeetingPlatform::googleMeet};
//   Json json = turn;    // {"end":15.0,"name":"Rahim","platform":"googleMeet","start":12.5}

#include <optional>
#include <string>

#include "NelvaCore/Calls/MeetingPlatform.hpp"
#include "NelvaCore/Foundation/Json.hpp"

namespace nelva {

struct CaptionTurn {
  double start = 0;  // meeting seconds
  double end = 0;    // meeting seconds
  std::string name;  // the speaker's display name as the call showed it
  std::optional<MeetingPlatform> platform;

  bool operator==(const CaptionTurn&) const = default;
};

// Throws JsonEncodingError when start or end is not a finite number.
void to_json(Json& json, const CaptionTurn& turn);
// "start" and "end" take any JSON number, "name" must be a string; throws JsonDecodingError.
void from_json(const Json& json, CaptionTurn& turn);

}  // namespace nelva
