#include "NelvaCore/Calls/CaptionTurn.hpp"

namespace nelva {

void to_json(Json& json, const CaptionTurn& turn) {
  // Checked before `json` holds anything: nlohmann does not free a value whose to_json throws
  // while it is being constructed.
  Json start = JsonFields::finiteNumber(turn.start, "start");
  Json end = JsonFields::finiteNumber(turn.end, "end");
  json = Json::object();
  json["start"] = std::move(start);
  json["end"] = std::move(end);
  json["name"] = turn.name;
  JsonFields::setOptional(json, "platform", turn.platform);
}

void from_json(const Json& json, CaptionTurn& turn) {
  CaptionTurn decoded;
  decoded.start = JsonFields::required<double>(json, "start");
  decoded.end = JsonFields::required<double>(json, "end");
  decoded.name = JsonFields::required<std::string>(json, "name");
  decoded.platform = JsonFields::optional<MeetingPlatform>(json, "platform");
  turn = std::move(decoded);
}

}  // namespace nelva
