/*
 * Converts a chunk entry to and from its JSON object, under the same four keys both ways.
 */
#include "NelvaCore/Meetings/Records/ChunkStoreEntry.hpp"

#include <utility>

namespace nelva {

// Fills a local object and moves it over at the end, so a value that cannot be written leaves the
// caller's json as it was.
void to_json(Json& json, const ChunkStoreEntry& entry) {
  Json out = Json::object();
  JsonFields::set<std::int64_t>(out, "index", entry.index);
  JsonFields::set<double>(out, "start", entry.start);
  JsonFields::set<double>(out, "duration", entry.duration);
  JsonFields::set<std::vector<MeetingTrack>>(out, "tracks", entry.tracks);
  json = std::move(out);
}

void from_json(const Json& json, ChunkStoreEntry& entry) {
  // All four fields are read before the assignment, so a failing key leaves entry unchanged.
  entry = ChunkStoreEntry{
      .index = JsonFields::required<std::int64_t>(json, "index"),
      .start = JsonFields::required<double>(json, "start"),
      .duration = JsonFields::required<double>(json, "duration"),
      .tracks = JsonFields::required<std::vector<MeetingTrack>>(json, "tracks"),
  };
}

}  // namespace nelva
