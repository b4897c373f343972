#include "NelvaCore/Calls/BridgeMessage.hpp"

#include <array>

namespace nelva {

namespace {
constexpr std::array<std::pair<BridgeMessage::Kind, std::string_view>, 4> kindNames = {{
    {BridgeMessage::Kind::hello, "hello"},
    {BridgeMessage::Kind::caption, "caption"},
    {BridgeMessage::Kind::participants, "participants"},
    {BridgeMessage::Kind::left, "left"},
}};
}  // namespace

std::string_view toString(BridgeMessage::Kind kind) {
  for (const auto& [k, name] : kindNames) {
    if (k == kind) return name;
  }
  return "hello";
}

std::optional<BridgeMessage::Kind> parseBridgeMessageKind(std::string_view text) {
  for (const auto& [k, name] : kindNames) {
    if (name == text) return k;
  }
  return std::nullopt;
}

std::optional<MeetingPlatform> BridgeMessage::meetingPlatform() const {
  if (!platform) return std::nullopt;
  if (*platform == "meet") return MeetingPlatform::googleMeet;
  if (*platform == "teams") return MeetingPlatform::teams;
  if (*platform == "zoom") return MeetingPlatform::zoom;
  return std::nullopt;
}

void to_json(Json& json, const BridgeMessage& message) {
  json = Json::object();
  json["kind"] = std::string(toString(message.kind));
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
  const std::string kindText = required<std::string>(json, "kind");
  auto kind = parseBridgeMessageKind(kindText);
  if (!kind) throw JsonDecodingError("kind", "is not a known message kind");
  BridgeMessage decoded;
  decoded.kind = *kind;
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
