/*
 * Converts a bridge message to and from a JSON tree, one key per field, and maps its platform text
 * to an enum on request; a new field needs a line in both conversions and in the one-pass text
 * reader and writer, which follow the same rules.
 */
#include "NelvaCore/Calls/BridgeMessage.hpp"

namespace nelva {

std::optional<MeetingPlatform> BridgeMessage::meetingPlatform() const {
  if (!platform) return std::nullopt;
  if (*platform == "meet") return MeetingPlatform::googleMeet;
  if (*platform == "teams") return MeetingPlatform::teams;
  if (*platform == "zoom") return MeetingPlatform::zoom;
  // An unlisted text such as "Zoom" gives none here, yet stays in `platform` and is encoded
  // unchanged.
  return std::nullopt;
}

void to_json(Json& json, const BridgeMessage& message) {
  // Drops whatever the caller's value held, so no stale key survives for an absent field.
  json = Json::object();
  json["kind"] = message.kind;
  JsonFields::setOptional(json, "platform", message.platform);
  JsonFields::setOptional(json, "id", message.id);
  JsonFields::setOptional(json, "name", message.name);
  JsonFields::setOptional(json, "text", message.text);
  JsonFields::setOptional(json, "start", message.start);
  JsonFields::setOptional(json, "end", message.end);
  JsonFields::setOptional(json, "names", message.names);
  JsonFields::setOptional(json, "selfName", message.selfName);
  JsonFields::setOptional(json, "version", message.version);
}

void from_json(const Json& json, BridgeMessage& message) {
  using namespace JsonFields;
  // Filled apart from `message`, so a throw on a later key leaves the caller's message as it was.
  BridgeMessage decoded;
  decoded.kind = required<BridgeMessage::Kind>(json, "kind");
  decoded.platform = optional<std::string>(json, "platform");
  decoded.id = optional<std::string>(json, "id");
  decoded.name = optional<std::string>(json, "name");
  decoded.text = optional<std::string>(json, "text");
  decoded.start = optional<double>(json, "start");
  decoded.end = optional<double>(json, "end");
  decoded.names = optional<std::vector<std::string>>(json, "names");
  decoded.selfName = optional<std::string>(json, "selfName");
  decoded.version = optional<std::string>(json, "version");
  message = std::move(decoded);
}

}  // namespace nelva
