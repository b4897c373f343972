#pragma once

// The call platforms the library knows, in their fixed order (the order of allMeetingPlatforms,
// of the bundle-identifier search and of the meeting-link patterns). Coded in JSON as the raw
// value, which is the case name; any other text is a decoding error.
//
//   auto platform = parseMeetingPlatform("googleMeet");   // MeetingPlatform::googleMeet
//   displayName(*platform);                              // "Google Meet"
//   Json json = MeetingPlatform::zoom;                   // "zoom"

#include <array>
#include <optional>
#include <span>
#include <string_view>

#include "NelvaCore/Foundation/Json.hpp"

namespace nelva {

enum class MeetingPlatform { googleMeet, teams, zoom, slack, webex, discord, whatsApp, faceTime };

inline constexpr std::array<MeetingPlatform, 8> allMeetingPlatforms = {
    MeetingPlatform::googleMeet, MeetingPlatform::teams,   MeetingPlatform::zoom,
    MeetingPlatform::slack,      MeetingPlatform::webex,   MeetingPlatform::discord,
    MeetingPlatform::whatsApp,   MeetingPlatform::faceTime};

// The raw value: the case name ("whatsApp").
std::string_view toString(MeetingPlatform platform);
// Exactly one of the eight raw values (case-sensitive: "GoogleMeet" gives none).
std::optional<MeetingPlatform> parseMeetingPlatform(std::string_view text);

// The name shown to the user ("Slack huddle").
std::string_view displayName(MeetingPlatform platform);
// Both flags hold for exactly slack, webex, discord, whatsApp and faceTime.
bool alwaysOpen(MeetingPlatform platform);
bool oneToOneCalls(MeetingPlatform platform);
// Prefixes of the bundle identifiers of the platform's desktop applications, in order; none for
// googleMeet.
std::span<const std::string_view> bundlePrefixes(MeetingPlatform platform);

void to_json(Json& json, MeetingPlatform platform);
void from_json(const Json& json, MeetingPlatform& platform);

}  // namespace nelva
