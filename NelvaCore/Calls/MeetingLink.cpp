/*
 * Writes a meeting link to JSON, reads it back, and hashes it over its platform and URL.
 */
#include "NelvaCore/Calls/MeetingLink.hpp"

namespace nelva {

void to_json(Json& json, const MeetingLink& link) {
  json = Json::object();
  json["platform"] = link.platform;
  json["url"] = link.url;
}

// Decodes into a local first, so a missing key or unknown platform throws with `link` unchanged.
void from_json(const Json& json, MeetingLink& link) {
  MeetingLink decoded;
  decoded.platform = JsonFields::required<MeetingPlatform>(json, "platform");
  decoded.url = JsonFields::required<std::string>(json, "url");
  link = std::move(decoded);
}

}  // namespace nelva

// Covers the same fields as operator==, so equal links hash alike.
std::size_t std::hash<nelva::MeetingLink>::operator()(
    const nelva::MeetingLink& link) const noexcept {
  const std::size_t platform = std::hash<nelva::MeetingPlatform>{}(link.platform);
  const std::size_t url = std::hash<std::string>{}(link.url);
  return platform ^ (url + 0x9e3779b97f4a7c15ULL + (platform << 6) + (platform >> 2));
}
