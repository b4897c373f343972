/*
 * Converts speaker suggestions and cues to and from JSON, and hashes suggestions over the same
 * fields that equality compares. Each conversion fills a local value and moves it to the target
 * last, so an exception on the way leaves the target unchanged.
 */
#include "NelvaCore/Meetings/Records/SpeakerSuggestion.hpp"

#include <utility>

#include "NelvaCore/Meetings/Records/RecordHash.hpp"

namespace nelva {

void to_json(Json& json, const SpeakerSuggestion& suggestion) {
  Json out = Json::object();
  out["speaker"] = suggestion.speaker;
  out["name"] = suggestion.name;
  out["source"] = suggestion.source;
  // JSON has no number form for NaN or infinity, so the value is checked before it is stored.
  out["confidence"] = JsonFields::finiteNumber(suggestion.confidence, "confidence");
  json = std::move(out);
}

void from_json(const Json& json, SpeakerSuggestion& suggestion) {
  SpeakerSuggestion decoded;
  decoded.speaker = JsonFields::required<std::string>(json, "speaker");
  decoded.name = JsonFields::required<std::string>(json, "name");
  decoded.source = JsonFields::required<SpeakerNameSource>(json, "source");
  decoded.confidence = JsonFields::required<double>(json, "confidence");
  suggestion = std::move(decoded);
}

void to_json(Json& json, const SpeakerCue& cue) {
  Json out = Json::object();
  out["time"] = JsonFields::finiteNumber(cue.time, "time");
  out["name"] = cue.name;
  json = std::move(out);
}

void from_json(const Json& json, SpeakerCue& cue) {
  SpeakerCue decoded;
  decoded.time = JsonFields::required<double>(json, "time");
  decoded.name = JsonFields::required<std::string>(json, "name");
  cue = std::move(decoded);
}

}  // namespace nelva

std::size_t std::hash<nelva::SpeakerSuggestion>::operator()(
    const nelva::SpeakerSuggestion& suggestion) const noexcept {
  // Each add mixes into the seed left by the one before, so the order of the fields affects the
  // result. A field added to the type's equality belongs here too.
  nelva::RecordHash hash;
  hash.add(suggestion.speaker).add(suggestion.name).add(suggestion.source);
  hash.add(suggestion.confidence);
  return hash.value();
}
