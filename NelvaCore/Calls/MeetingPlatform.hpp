#pragma once

// The call platforms the library knows, in their fixed order (the order of allValues, of the
// bundle-identifier search and of the meeting-link patterns). Coded in JSON as the raw value,
// which is the case name; any other text is a decoding error.
//
//   auto platform = parseEnum<MeetingPlatform>("googleMeet");   // MeetingPlatform::googleMeet
//   displayName(*platform);                              // "Google Meet"
//   Json json = MeetingPlatform::zoom;                   // "zoom"

#include <array>
#include <optional>
#include <span>
#include <string_view>

#include "NelvaCore/Foundation/EnumText.hpp"
#include "NelvaCore/Foundation/Json.hpp"

namespace nelva {

enum class MeetingPlatform { googleMeet, teams, zoom, slack, webex, discord, whatsApp, faceTime };

// The raw value is the case name ("whatsApp"); parsing is case-sensitive ("GoogleMeet" gives
// none).
template <>
struct EnumTextTable<MeetingPlatform> {
  static constexpr std::string_view name = "meeting platform";
  static constexpr std::array<EnumTextEntry<MeetingPlatform>, 8> entries{
      {{MeetingPlatform::googleMeet, "googleMeet"},
       {MeetingPlatform::teams, "teams"},
       {MeetingPlatform::zoom, "zoom"},
       {MeetingPlatform::slack, "slack"},
       {MeetingPlatform::webex, "webex"},
       {MeetingPlatform::discord, "discord"},
       {MeetingPlatform::whatsApp, "whatsApp"},
       {MeetingPlatform::faceTime, "faceTime"}}};
};

// The name shown to the user ("Slack huddle").
std::string_view displayName(MeetingPlatform platform);
// Both flags hold for exactly slack, webex, discord, whatsApp and faceTime.
bool alwaysOpen(MeetingPlatform platform);
bool oneToOneCalls(MeetingPlatform platform);
// Prefixes of the bundle identifiers of the platform's desktop applications, in order; none for
// googleMeet.
std::span<const std::string_view> bundlePrefixes(MeetingPlatform platform);

}  // namespace nelva
