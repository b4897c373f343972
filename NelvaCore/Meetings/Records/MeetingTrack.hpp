#pragma once

// The two audio tracks of a meeting: the user's microphone and the call audio. Coded in JSON as
// the case name; it keys the per-track tables of the capture code.
//
//   defaultSpeaker(MeetingTrack::them);   // "Them"
//   toString(MeetingTrack::me);           // "me"

#include <array>
#include <string_view>

#include "NelvaCore/Foundation/EnumText.hpp"

namespace nelva {

enum class MeetingTrack { me, them };

template <>
struct EnumTextTable<MeetingTrack> {
  static constexpr std::string_view name = "meeting track";
  static constexpr std::array<EnumTextEntry<MeetingTrack>, 2> entries{
      {{MeetingTrack::me, "me"}, {MeetingTrack::them, "them"}}};
};

// The speaker label of a line nobody has named yet: "Me" or "Them".
std::string_view defaultSpeaker(MeetingTrack track);

}  // namespace nelva
