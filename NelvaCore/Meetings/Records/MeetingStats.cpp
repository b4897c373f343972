/*
 * Converts a meeting's timing statistics to and from a JSON object whose keys equal the field
 * names. Each direction fills a local value and moves it into the argument last, so an exception
 * midway leaves the caller's object untouched.
 */
#include "NelvaCore/Meetings/Records/MeetingStats.hpp"

#include <utility>

namespace nelva {

void to_json(Json& json, const MeetingStats& stats) {
  Json out = Json::object();
  JsonFields::set<std::vector<double>>(out, "transcribeMs", stats.transcribeMs);
  JsonFields::set<std::vector<double>>(out, "chunkNotesMs", stats.chunkNotesMs);
  out["mergeMs"] = JsonFields::finiteNumber(stats.mergeMs, "mergeMs");
  JsonFields::setOptional(out, "sectionMs", stats.sectionMs);
  out["stopToNotesMs"] = JsonFields::finiteNumber(stats.stopToNotesMs, "stopToNotesMs");
  // Without a value no key is written, and the optional read in from_json turns that back into an
  // empty optional. A measured 0 is still written, so "not measured" and "took no time" stay
  // distinct.
  if (stats.diarizeAfterStopMs) {
    out["diarizeAfterStopMs"] =
        JsonFields::finiteNumber(*stats.diarizeAfterStopMs, "diarizeAfterStopMs");
  }
  json = std::move(out);
}

void from_json(const Json& json, MeetingStats& stats) {
  MeetingStats decoded;
  decoded.transcribeMs = JsonFields::required<std::vector<double>>(json, "transcribeMs");
  decoded.chunkNotesMs = JsonFields::required<std::vector<double>>(json, "chunkNotesMs");
  decoded.mergeMs = JsonFields::required<double>(json, "mergeMs");
  decoded.sectionMs = JsonFields::optional<std::vector<double>>(json, "sectionMs");
  decoded.stopToNotesMs = JsonFields::required<double>(json, "stopToNotesMs");
  decoded.diarizeAfterStopMs = JsonFields::optional<double>(json, "diarizeAfterStopMs");
  stats = std::move(decoded);
}

}  // namespace nelva
