#include "NelvaCore/Meetings/Records/MeetingTrack.hpp"

#include <string>

namespace nelva {

std::string_view toString(MeetingTrack track) { return track == MeetingTrack::me ? "me" : "them"; }

std::optional<MeetingTrack> parseMeetingTrack(std::string_view text) {
  for (MeetingTrack track : allMeetingTracks) {
    if (toString(track) == text) return track;
  }
  return std::nullopt;
}

std::string_view defaultSpeaker(MeetingTrack track) {
  return track == MeetingTrack::me ? "Me" : "Them";
}

void to_json(Json& json, MeetingTrack track) { json = std::string(toString(track)); }

void from_json(const Json& json, MeetingTrack& track) {
  const auto text = JsonFields::decode<std::string>(json);
  const auto parsed = parseMeetingTrack(text);
  if (!parsed) throw JsonDecodingError("", "is not a meeting track: \"" + text + "\"");
  track = *parsed;
}

}  // namespace nelva
