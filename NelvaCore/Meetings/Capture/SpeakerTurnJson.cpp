/*
 * Converts a speaking turn to and from a JSON object, building the whole result in a local and
 * moving it to the target last.
 */
#include "NelvaCore/Meetings/Capture/SpeakerTurnJson.hpp"

#include <utility>

namespace nelva {

void to_json(Json& json, const SpeakerTurn& turn) {
  Json out = Json::object();
  out["start"] = JsonFields::finiteNumber(turn.start, "start");
  out["end"] = JsonFields::finiteNumber(turn.end, "end");
  out["speaker"] = turn.speaker;
  json = std::move(out);
}

void from_json(const Json& json, SpeakerTurn& turn) {
  // A missing key throws before the final move, so the caller's turn keeps its old value.
  SpeakerTurn decoded;
  decoded.start = JsonFields::required<double>(json, "start");
  decoded.end = JsonFields::required<double>(json, "end");
  decoded.speaker = JsonFields::required<std::string>(json, "speaker");
  turn = std::move(decoded);
}

}  // namespace nelva
