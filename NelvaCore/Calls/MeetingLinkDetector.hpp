#pragma once

// Finds the meeting link in the free-text fields of a calendar event, and tells the platform of a
// call from the application in front (its bundle identifier) or from a browser tab. Pure; the
// patterns are compiled once, on first use, and shared by every thread.
//
//   auto link = MeetingLinkDetector::find({event.location, event.notes});  // first text with a
//   link auto app = MeetingLinkDetector::platform("us.zoom.xos");                // zoom auto tab =
//   MeetingLinkDetector::platform("Meet - abc-defg-hij", std::nullopt);  // googleMeet

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "NelvaCore/Calls/MeetingLink.hpp"
#include "NelvaCore/Calls/MeetingPlatform.hpp"
#include "NelvaCore/Text/TextPattern.hpp"

namespace nelva::MeetingLinkDetector {

// One case-insensitive pattern per platform, in the platforms' order.
const std::vector<std::pair<MeetingPlatform, TextPattern>>& patterns();

// The meeting link of the first text (absent and empty texts skipped) that holds one: the
// leftmost match of any pattern in that text (on a tie the earlier platform), without trailing
// ".,;)>]". Later texts are not looked at once a text gives a link.
std::optional<MeetingLink> find(const std::vector<std::optional<std::string>>& texts);

// The platform whose desktop application's bundle identifier begins with one of its prefixes
// (case-sensitive), trying the platforms in order.
std::optional<MeetingPlatform> platform(std::string_view bundleID);

// The platform of a call in a browser tab: from the address when it holds a meeting link, else
// from the title's wording.
std::optional<MeetingPlatform> platform(std::string_view tabTitle,
                                        std::optional<std::string_view> url);

}  // namespace nelva::MeetingLinkDetector
