/*
 * Answers what the application needs to know about each platform from one constant table: every
 * accessor finds the platform's row and returns a single column of it.
 */
#include "NelvaCore/Calls/MeetingPlatform.hpp"

namespace nelva {

namespace {

struct PlatformRow {
  MeetingPlatform platform;
  std::string_view displayName;
  bool alwaysOpen;  // also oneToOneCalls: the two flags agree on every platform
  std::span<const std::string_view> bundlePrefixes;
};

// The rows hold only spans over these arrays, so the arrays need static storage. Entries are
// prefixes: "us.zoom." also covers "us.zoom.xos".
constexpr std::array<std::string_view, 1> teamsPrefixes = {"com.microsoft.teams"};
constexpr std::array<std::string_view, 1> zoomPrefixes = {"us.zoom."};
constexpr std::array<std::string_view, 1> slackPrefixes = {"com.tinyspeck.slackmacgap"};
constexpr std::array<std::string_view, 3> webexPrefixes = {
    "Cisco-Systems.Spark", "com.webex.meetingmanager", "com.cisco.webexmeetingsapp"};
constexpr std::array<std::string_view, 1> discordPrefixes = {"com.hnc.Discord"};
constexpr std::array<std::string_view, 2> whatsAppPrefixes = {"net.whatsapp.WhatsApp",
                                                              "desktop.WhatsApp"};
constexpr std::array<std::string_view, 1> faceTimePrefixes = {"com.apple.FaceTime"};

// Google Meet has no prefixes, so a lookup by bundle identifier never yields it.
constexpr std::array<PlatformRow, 8> rows = {{
    {MeetingPlatform::googleMeet, "Google Meet", false, {}},
    {MeetingPlatform::teams, "Microsoft Teams", false, teamsPrefixes},
    {MeetingPlatform::zoom, "Zoom", false, zoomPrefixes},
    {MeetingPlatform::slack, "Slack huddle", true, slackPrefixes},
    {MeetingPlatform::webex, "Webex", true, webexPrefixes},
    {MeetingPlatform::discord, "Discord", true, discordPrefixes},
    {MeetingPlatform::whatsApp, "WhatsApp", true, whatsAppPrefixes},
    {MeetingPlatform::faceTime, "FaceTime", true, faceTimePrefixes},
}};

// A value without a row falls back to the first one, Google Meet, so the reference is always
// valid.
const PlatformRow& row(MeetingPlatform platform) {
  for (const auto& r : rows) {
    if (r.platform == platform) return r;
  }
  return rows.front();
}

}  // namespace

std::string_view displayName(MeetingPlatform platform) { return row(platform).displayName; }
bool alwaysOpen(MeetingPlatform platform) { return row(platform).alwaysOpen; }
// Reads the same flag as alwaysOpen(); a platform whose two answers differ would need a separate
// column.
bool oneToOneCalls(MeetingPlatform platform) { return row(platform).alwaysOpen; }
std::span<const std::string_view> bundlePrefixes(MeetingPlatform platform) {
  return row(platform).bundlePrefixes;
}

}  // namespace nelva
