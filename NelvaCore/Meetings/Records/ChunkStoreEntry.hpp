#pragma once

// One stored chunk of a meeting, as a meeting's chunk index lists it and a phone announces it
// when it offers a meeting: the chunk's index, where it starts in the meeting and how long it
// is (seconds), and the tracks whose audio is stored for it. JSON keys equal the field names, all
// required; an index written with a fraction, a number that is not finite or an unknown track
// fails with a JsonDecodingError naming the key, and writing a time that is not finite throws
// JsonEncodingError.
//
//   ChunkStoreEntry entry{.index = 7, .start = 56, .duration = 8.2,
//                         .tracks = {MeetingTrack::me, MeetingTrack::them}};
//   Json json = entry;   // {"duration":8.2,"index":7,"start":56.0,"tracks":["me","them"]}

#include <cstdint>
#include <vector>

#include "NelvaCore/Foundation/Json.hpp"
#include "NelvaCore/Meetings/Records/MeetingTrack.hpp"

namespace nelva {

struct ChunkStoreEntry {
  std::int64_t index = 0;
  double start = 0;     // seconds from the meeting start
  double duration = 0;  // seconds
  std::vector<MeetingTrack> tracks;

  bool operator==(const ChunkStoreEntry&) const = default;
};

void to_json(Json& json, const ChunkStoreEntry& entry);
void from_json(const Json& json, ChunkStoreEntry& entry);

}  // namespace nelva
