#pragma once

// A meeting link found in free text: the platform of the call it opens and the link as it stood
// in the text, trailing punctuation removed. JSON: {"platform": "<raw value>", "url": "..."}, both
// required.
//
//   MeetingLink link{.platform = MeetingPlatform::zoom, .url = "https://zoom.us/j/123"};
//   Json json = link;

#include <cstddef>
#include <functional>
#include <string>

#include "NelvaCore/Calls/MeetingPlatform.hpp"
#include "NelvaCore/Foundation/Json.hpp"

namespace nelva {

struct MeetingLink {
  MeetingPlatform platform = MeetingPlatform::googleMeet;
  std::string url;

  bool operator==(const MeetingLink&) const = default;
};

void to_json(Json& json, const MeetingLink& link);
// Throws JsonDecodingError for a missing key or a platform outside the eight raw values.
void from_json(const Json& json, MeetingLink& link);

}  // namespace nelva

template <>
struct std::hash<nelva::MeetingLink> {
  std::size_t operator()(const nelva::MeetingLink& link) const noexcept;
};
