#include "NelvaCore/Meetings/Records/TranscriptLine.hpp"

#include <utility>

#include "NelvaCore/Meetings/Records/RecordHash.hpp"

namespace nelva {

TranscriptLine TranscriptLine::make(New fields) {
  TranscriptLine line;
  line.id = std::move(fields.id);
  line.chunk = fields.chunk;
  line.track = fields.track;
  line.start = fields.start;
  line.end = fields.end;
  line.speaker =
      fields.speaker ? std::move(*fields.speaker) : std::string(defaultSpeaker(fields.track));
  line.language = fields.language;
  line.text = std::move(fields.text);
  line.dictated = fields.dictated;
  return line;
}

void to_json(Json& json, const TranscriptLine& line) {
  Json out = Json::object();
  JsonFields::set<JsonForms::UUIDText>(out, "id", line.id);
  out["chunk"] = line.chunk;
  out["track"] = line.track;
  out["start"] = JsonFields::finiteNumber(line.start, "start");
  out["end"] = JsonFields::finiteNumber(line.end, "end");
  out["speaker"] = line.speaker;
  out["language"] = line.language;
  out["text"] = line.text;
  out["dictated"] = line.dictated;
  JsonFields::setOptional(out, "diarizedSpeaker", line.diarizedSpeaker);
  if (line.englishConfidence) {
    out["englishConfidence"] =
        JsonFields::finiteNumber(*line.englishConfidence, "englishConfidence");
  }
  json = std::move(out);
}

void from_json(const Json& json, TranscriptLine& line) {
  TranscriptLine decoded;
  decoded.id = JsonFields::required<JsonForms::UUIDText>(json, "id");
  decoded.chunk = JsonFields::required<std::int64_t>(json, "chunk");
  decoded.track = JsonFields::required<MeetingTrack>(json, "track");
  decoded.start = JsonFields::required<double>(json, "start");
  decoded.end = JsonFields::required<double>(json, "end");
  decoded.speaker = JsonFields::required<std::string>(json, "speaker");
  decoded.language = JsonFields::required<SpokenLanguage>(json, "language");
  decoded.text = JsonFields::required<std::string>(json, "text");
  decoded.dictated = JsonFields::required<bool>(json, "dictated");
  decoded.diarizedSpeaker = JsonFields::optional<std::string>(json, "diarizedSpeaker");
  decoded.englishConfidence = JsonFields::optional<double>(json, "englishConfidence");
  line = std::move(decoded);
}

}  // namespace nelva

std::size_t std::hash<nelva::TranscriptLine>::operator()(
    const nelva::TranscriptLine& line) const noexcept {
  nelva::RecordHash hash;
  hash.add(line.id).add(line.chunk).add(line.track).add(line.start).add(line.end);
  hash.add(line.speaker).add(line.language).add(line.text).add(line.dictated);
  hash.add(line.diarizedSpeaker).add(line.englishConfidence);
  return hash.value();
}
