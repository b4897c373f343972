/*
 * Gives a track's fallback speaker label; everything but me yields "Them".
 */
#include "NelvaCore/Meetings/Records/MeetingTrack.hpp"

namespace nelva {

std::string_view defaultSpeaker(MeetingTrack track) {
  return track == MeetingTrack::me ? "Me" : "Them";
}

}  // namespace nelva
