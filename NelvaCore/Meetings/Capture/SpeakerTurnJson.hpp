#pragma once

// The JSON form of a speaking turn: {"start": 12.5, "end": 15, "speaker": "Speaker 2"}, all three
// keys required when reading. Kept apart from the turn itself so that code which only passes turns
// around needs no JSON.
//
//   Json json = SpeakerTurn{.start = 12.5, .end = 15, .speaker = "Speaker 2"};
//   auto turns = JsonFields::decode<std::vector<SpeakerTurn>>(Json::parse(text));

#include "NelvaCore/Foundation/Json.hpp"
#include "NelvaCore/Meetings/Capture/SpeakerTurn.hpp"

namespace nelva {

// Throws JsonEncodingError for a time that is not finite.
void to_json(Json& json, const SpeakerTurn& turn);
// Throws JsonDecodingError naming the key.
void from_json(const Json& json, SpeakerTurn& turn);

}  // namespace nelva
