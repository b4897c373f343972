#pragma once

// The two audio tracks of a meeting: the user's microphone and the call audio. Coded in JSON as
// the case name; it keys the per-track tables of the capture code.
//
//   defaultSpeaker(MeetingTrack::them);   // "Them"

#include <array>
#include <optional>
#include <string_view>

#include "NelvaCore/Foundation/Json.hpp"

namespace nelva {

enum class MeetingTrack { me, them };

inline constexpr std::array<MeetingTrack, 2> allMeetingTracks = {MeetingTrack::me,
                                                                 MeetingTrack::them};

// The raw value: "me" or "them".
std::string_view toString(MeetingTrack track);
std::optional<MeetingTrack> parseMeetingTrack(std::string_view text);
// The speaker label of a line nobody has named yet: "Me" or "Them".
std::string_view defaultSpeaker(MeetingTrack track);

void to_json(Json& json, MeetingTrack track);
void from_json(const Json& json, MeetingTrack& track);

}  // namespace nelva
