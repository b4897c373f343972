/*
 * Builds the offer of a recorded meeting and converts the upload messages to and from JSON. An
 * offer lists its chunks with their tracks, and flattening that list gives index and track pairs,
 * the same type a meeting state carries in its "have" field. Each writer uses the same field names
 * its reader asks for, so a renamed field has to change in both and at both ends of the
 * connection. The hash at the end lets the pairs serve as keys in unordered containers.
 */
#include "NelvaCore/Offload/OffloadUploads.hpp"

#include <utility>

#include "NelvaCore/Meetings/Records/RecordHash.hpp"

namespace nelva {

using JsonForms::ReferenceDate;
using JsonForms::UUIDText;

// The chunks and the language come from the caller, because they are not read from the record;
// both are moved into the offer. The language is separate from notesLanguage, which is copied from
// the record.
OffloadMeetingOffer OffloadMeetingOffer::fromRecord(const MeetingRecord& record,
                                                    std::vector<ChunkStoreEntry> chunks,
                                                    std::string language) {
  OffloadMeetingOffer offer{
      .id = record.id,
      .title = record.title,
      .startedAt = record.startedAt,
      .duration = record.duration,
      .source = record.source,
      .template_ = record.template_,
      .notesLanguage = record.notesLanguage,
      .language = std::move(language),
      .tracks = record.tracks,
      .chunks = std::move(chunks),
  };
  // Private notes are left out here, before the offer can be encoded; the others keep their order.
  for (const UserNote& note : record.userNotes) {
    if (!note.isPrivate()) offer.userNotes.push_back(note);
  }
  return offer;
}

// Gives one entry per chunk and track, in chunk order and then in each chunk's track order. Chunk
// 0 with two tracks and chunk 1 with one make three files; a chunk without tracks adds none.
std::vector<OffloadChunkFile> OffloadMeetingOffer::files() const {
  std::vector<OffloadChunkFile> result;
  for (const ChunkStoreEntry& entry : chunks) {
    for (MeetingTrack track : entry.tracks) result.push_back({entry.index, track});
  }
  return result;
}

// The object is built aside and moved in last, so an exception while a field is set leaves the
// caller's json as it was. The other writers here work the same way.
void to_json(Json& json, const OffloadDictationRecord& message) {
  Json out = Json::object();
  JsonFields::set<UUIDText>(out, "id", message.id);
  JsonFields::set<ReferenceDate>(out, "created", message.created);
  JsonFields::set<std::string>(out, "language", message.language);
  JsonFields::set<std::string>(out, "rawText", message.rawText);
  JsonFields::set<std::string>(out, "cleanText", message.cleanText);
  json = std::move(out);
}

// The whole record is read before it is assigned, so if reading a field throws, message keeps its
// earlier value. The other readers follow this pattern.
void from_json(const Json& json, OffloadDictationRecord& message) {
  message = OffloadDictationRecord{
      .id = JsonFields::required<UUIDText>(json, "id"),
      .created = JsonFields::required<ReferenceDate>(json, "created"),
      .language = JsonFields::required<std::string>(json, "language"),
      .rawText = JsonFields::required<std::string>(json, "rawText"),
      .cleanText = JsonFields::required<std::string>(json, "cleanText"),
  };
}

void to_json(Json& json, const OffloadRecordAck& message) {
  Json out = Json::object();
  JsonFields::set<UUIDText>(out, "id", message.id);
  json = std::move(out);
}

void from_json(const Json& json, OffloadRecordAck& message) {
  message = OffloadRecordAck{.id = JsonFields::required<UUIDText>(json, "id")};
}

void to_json(Json& json, const OffloadChunkFile& file) {
  Json out = Json::object();
  JsonFields::set<std::int64_t>(out, "index", file.index);
  JsonFields::set<MeetingTrack>(out, "track", file.track);
  json = std::move(out);
}

// Also used for each element when a meeting state's "have" list is read.
void from_json(const Json& json, OffloadChunkFile& file) {
  file = OffloadChunkFile{
      .index = JsonFields::required<std::int64_t>(json, "index"),
      .track = JsonFields::required<MeetingTrack>(json, "track"),
  };
}

// Writes userNotes as they stand: the filter for private notes is in fromRecord alone, so an offer
// filled in any other way must leave them out itself.
void to_json(Json& json, const OffloadMeetingOffer& message) {
  Json out = Json::object();
  JsonFields::set<UUIDText>(out, "id", message.id);
  JsonFields::set<std::string>(out, "title", message.title);
  JsonFields::set<ReferenceDate>(out, "startedAt", message.startedAt);
  JsonFields::set<double>(out, "duration", message.duration);
  JsonFields::set<MeetingSource>(out, "source", message.source);
  // The JSON name is plain "template"; the member has its underscore because the word is reserved
  // in C++.
  JsonFields::set<MeetingTemplate>(out, "template", message.template_);
  JsonFields::set<NotesLanguage>(out, "notesLanguage", message.notesLanguage);
  JsonFields::set<std::string>(out, "language", message.language);
  JsonFields::set<std::vector<MeetingTrack>>(out, "tracks", message.tracks);
  JsonFields::set<std::vector<ChunkStoreEntry>>(out, "chunks", message.chunks);
  JsonFields::set<std::vector<UserNote>>(out, "userNotes", message.userNotes);
  json = std::move(out);
}

// Every field is required, userNotes included, so an offer without notes still has to carry that
// field.
void from_json(const Json& json, OffloadMeetingOffer& message) {
  message = OffloadMeetingOffer{
      .id = JsonFields::required<UUIDText>(json, "id"),
      .title = JsonFields::required<std::string>(json, "title"),
      .startedAt = JsonFields::required<ReferenceDate>(json, "startedAt"),
      .duration = JsonFields::required<double>(json, "duration"),
      .source = JsonFields::required<MeetingSource>(json, "source"),
      .template_ = JsonFields::required<MeetingTemplate>(json, "template"),
      .notesLanguage = JsonFields::required<NotesLanguage>(json, "notesLanguage"),
      .language = JsonFields::required<std::string>(json, "language"),
      .tracks = JsonFields::required<std::vector<MeetingTrack>>(json, "tracks"),
      .chunks = JsonFields::required<std::vector<ChunkStoreEntry>>(json, "chunks"),
      .userNotes = JsonFields::required<std::vector<UserNote>>(json, "userNotes"),
  };
}

void to_json(Json& json, const OffloadMeetingState& message) {
  Json out = Json::object();
  JsonFields::set<UUIDText>(out, "id", message.id);
  JsonFields::set<OffloadMeetingState::State>(out, "state", message.state);
  JsonFields::setOptional(out, "have", message.have);
  JsonFields::setOptional(out, "message", message.message);
  json = std::move(out);
}

// Only the id and the state are required; "have" and "message" are read as optional, so a state
// without them is accepted.
void from_json(const Json& json, OffloadMeetingState& message) {
  message = OffloadMeetingState{
      .id = JsonFields::required<UUIDText>(json, "id"),
      .state = JsonFields::required<OffloadMeetingState::State>(json, "state"),
      .have = JsonFields::optional<std::vector<OffloadChunkFile>>(json, "have"),
      .message = JsonFields::optional<std::string>(json, "message"),
  };
}

}  // namespace nelva

// Mixes in both the index and the track, so the tracks of one chunk count as different keys. Equal
// files must hash alike: a field that equality ignores must not be added here. The definition
// stands outside nelva because a member of std::hash can only be defined in a namespace that
// encloses std.
std::size_t std::hash<nelva::OffloadChunkFile>::operator()(
    const nelva::OffloadChunkFile& file) const noexcept {
  nelva::RecordHash hash;
  hash.add(file.index).add(file.track);
  return hash.value();
}
