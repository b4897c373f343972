#pragma once

// The upload messages of the offload protocol: a dictation the phone finished on its own, the
// acknowledgement of one, and the offer and state messages of handing a recorded meeting to the
// computer. All are offload JSON (OffloadCoding.hpp): keys equal the field names ("template" for
// template_), dates are seconds since 2001-01-01 UTC, ids are UUIDs held as upper-case text. The
// meeting types inside an offer keep the JSON forms of the meeting record.
//
//   auto offer = OffloadMeetingOffer::fromRecord(record, store.entries, "auto");
//   for (const OffloadChunkFile& file : offer.files()) { ... }   // 0007-them.caf is {7, them}
//
// Plain values, free to copy between threads.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "NelvaCore/Foundation/Date.hpp"
#include "NelvaCore/Foundation/EnumText.hpp"
#include "NelvaCore/Foundation/Json.hpp"
#include "NelvaCore/Meetings/Records/ChunkStoreEntry.hpp"
#include "NelvaCore/Meetings/Records/MeetingRecord.hpp"

namespace nelva {

// phone -> computer (frame record): one finished dictation for the computer's history.
struct OffloadDictationRecord {
  std::string id;  // UUID: the phone's id for it, or the session of a streamed dictation
  Date created;
  std::string language;  // "english" or "bangla"
  std::string rawText;
  std::string cleanText;

  bool operator==(const OffloadDictationRecord&) const = default;
};

// computer -> phone (recordAck): the dictation stored; phone -> computer (meetingCommit): the
// meeting to commit.
struct OffloadRecordAck {
  std::string id;  // UUID

  bool operator==(const OffloadRecordAck&) const = default;
};

// The audio file of one track of one chunk of a meeting.
struct OffloadChunkFile {
  std::int64_t index = 0;
  MeetingTrack track = MeetingTrack::me;

  bool operator==(const OffloadChunkFile&) const = default;
};

// phone -> computer (meetingOffer): a recorded meeting the phone wants the computer to take.
struct OffloadMeetingOffer {
  std::string id;  // UUID, the record's id on the phone, kept by the computer
  std::string title;
  Date startedAt;
  double duration = 0;  // seconds
  MeetingSource source = MeetingSource::recorded;
  MeetingTemplate template_ = MeetingTemplate::auto_;  // JSON key "template"
  NotesLanguage notesLanguage = NotesLanguage::english;
  std::string language;  // the spoken-language choice: "auto", "english" or "bangla"
  std::vector<MeetingTrack> tracks;
  std::vector<ChunkStoreEntry> chunks;  // the phone's chunk index
  std::vector<UserNote> userNotes;      // never a private note

  // The offer of a stored meeting: its identity, timing, kind, notes template and language,
  // tracks and user notes without the private ones; nothing else of the record.
  static OffloadMeetingOffer fromRecord(const MeetingRecord& record,
                                        std::vector<ChunkStoreEntry> chunks, std::string language);

  // Every chunk file the offer announces: for each entry of chunks in order, one file per track of
  // that entry, in the entry's track order. Nothing is sorted or removed, and the offer's own
  // tracks are not consulted.
  std::vector<OffloadChunkFile> files() const;

  bool operator==(const OffloadMeetingOffer&) const = default;
};

// computer -> phone (meetingState): the computer's answer to an offer or a commit.
struct OffloadMeetingState {
  // need: send the chunk files not in have; processing: the computer works on it; done: the
  // finished record follows in pieces; gone: taken earlier, no longer there; failed: refused, see
  // message.
  enum class State { need, processing, done, gone, failed };

  std::string id;  // UUID of the meeting
  State state = State::failed;
  std::optional<std::vector<OffloadChunkFile>> have;  // with need: the files the computer holds
  std::optional<std::string> message;                 // with failed: why

  bool operator==(const OffloadMeetingState&) const = default;
};

template <>
struct EnumTextTable<OffloadMeetingState::State> {
  using State = OffloadMeetingState::State;
  static constexpr std::string_view name = "meeting state";
  static constexpr std::array<EnumTextEntry<State>, 5> entries{{{State::need, "need"},
                                                                {State::processing, "processing"},
                                                                {State::done, "done"},
                                                                {State::gone, "gone"},
                                                                {State::failed, "failed"}}};
};

void to_json(Json& json, const OffloadDictationRecord& message);
void from_json(const Json& json, OffloadDictationRecord& message);
void to_json(Json& json, const OffloadRecordAck& message);
void from_json(const Json& json, OffloadRecordAck& message);
void to_json(Json& json, const OffloadChunkFile& file);
void from_json(const Json& json, OffloadChunkFile& file);
void to_json(Json& json, const OffloadMeetingOffer& message);
void from_json(const Json& json, OffloadMeetingOffer& message);
void to_json(Json& json, const OffloadMeetingState& message);
void from_json(const Json& json, OffloadMeetingState& message);

}  // namespace nelva

template <>
struct std::hash<nelva::OffloadChunkFile> {
  std::size_t operator()(const nelva::OffloadChunkFile& file) const noexcept;
};
