#pragma once

// One meeting as the library keeps it in meeting.json: identity and timing, the transcript, the
// notes written during and after the meeting in every language and template asked for, the
// user's own notes, the speakers and their names, the calendar event and what was learned about
// the call, and timing statistics. Every time inside is seconds from the meeting's start unless a
// date is named. A plain value: copying it copies everything, and whoever changes it saves it
// again whole.
//
// JSON: the keys equal the field names ("template" for template_); the sixteen required keys
// must be present and not null, optional keys are left out when absent and read null as absent,
// unknown keys are ignored, nothing is repaired. Dates are ISO-8601 texts, whole seconds. A wrong
// type, an enumeration text outside its values, a fractional or out-of-range integer or a number
// that is not finite fails with a JsonDecodingError naming the key path ("lines[3].language");
// writing a number that is not finite (or an id that is not a UUID) throws JsonEncodingError.
//
//   MeetingRecord record{.id = makeUUID(), .title = "Weekly sync", .startedAt = Date::now(),
//                        .source = MeetingSource::recorded,
//                        .template_ = MeetingTemplate::standup,
//                        .notesLanguage = NotesLanguage::english};   // a new record
//   std::string text = JsonFields::pretty(Json(record));              // sorted keys
//   auto back = JsonFields::parse(text).get<MeetingRecord>();
//   record.invitedNames();   // calendar invitees, call participants, peer, Meet speakers

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "NelvaCore/Calls/CalendarEvent.hpp"
#include "NelvaCore/Calls/CallEndDetector.hpp"
#include "NelvaCore/Calls/CaptionTurn.hpp"
#include "NelvaCore/Calls/MeetingPlatform.hpp"
#include "NelvaCore/Foundation/Date.hpp"
#include "NelvaCore/Foundation/Json.hpp"
#include "NelvaCore/Meetings/Records/MeetingNotes.hpp"
#include "NelvaCore/Meetings/Records/MeetingStats.hpp"
#include "NelvaCore/Meetings/Records/MeetingTemplate.hpp"
#include "NelvaCore/Meetings/Records/MeetingTrack.hpp"
#include "NelvaCore/Meetings/Records/NoteItem.hpp"
#include "NelvaCore/Meetings/Records/RecordStatuses.hpp"
#include "NelvaCore/Meetings/Records/SpeakerSuggestion.hpp"
#include "NelvaCore/Meetings/Records/TranscriptLine.hpp"
#include "NelvaCore/Meetings/Records/UserNote.hpp"

namespace nelva {

struct MeetingRecord {
  // Values the earlier file format does not know, kept apart in written files.
  struct Extras {
    NotesLanguage language = NotesLanguage::english;  // the record's real notes language
    std::vector<MeetingNotes> variants;  // notes versions in the languages that format lacks
    std::vector<UserNote> privateNotes;  // user notes marked private

    bool operator==(const Extras&) const = default;
  };

  // The defaults below are those of a new record; id, title, startedAt, source, template_ and
  // notesLanguage are the creator's to give.
  std::string id;  // UUID, upper case; also the name of the meeting's folder
  std::string title;
  Date startedAt;       // wall-clock start of the recording
  double duration = 0;  // seconds of recorded audio
  MeetingSource source = MeetingSource::recorded;
  MeetingStatus status = MeetingStatus::recording;
  std::optional<CallEndDetector::Reason> autoStopReason;  // why it stopped by itself, if it did
  std::optional<std::vector<std::string>> mergedFrom;     // ids of the records merged into it
  std::vector<MeetingTrack> tracks;  // tracks with audio, in the order they were added
  std::vector<TranscriptLine> lines;
  std::vector<ChunkNotes> chunkNotes;  // written chunk by chunk while the meeting ran
  std::optional<std::vector<ChunkNotes>> sectionNotes;
  std::vector<std::int64_t> processedChunks;  // chunks whose processing has finished
  std::vector<UserNote> userNotes;
  std::optional<Extras> extras;     // present only in written files
  std::vector<MeetingNotes> notes;  // finished versions, in the order they were installed
  std::map<std::string, std::string> speakerNames;     // display name of each speaker label
  MeetingTemplate template_ = MeetingTemplate::auto_;  // JSON key "template"
  NotesLanguage notesLanguage = NotesLanguage::english;
  MeetingStats stats;
  std::optional<CalendarEventInfo> calendar;
  std::optional<MeetingPlatform> platform;
  std::optional<std::vector<SpeakerSuggestion>> speakerSuggestions;
  std::optional<std::vector<SpeakerCue>> speakerCues;
  std::optional<std::map<std::string, std::vector<float>>> speakerEmbeddings;  // by label
  std::optional<std::vector<CaptionTurn>> captionTurns;  // from the call's live captions
  std::optional<std::vector<std::string>> callParticipants;
  std::optional<std::string> callPeer;                // from the call window's title
  std::optional<std::string> meetConference;          // the Google Meet conference record's name
  std::optional<std::vector<CaptionTurn>> meetTurns;  // from the Google Meet transcript
  std::optional<MeetNamesStatus> meetNames;
  std::optional<TranscriptPassStatus> transcriptPass;
  std::optional<std::string> ownerSpeaker;   // the diarized label found to be the user
  std::optional<std::int64_t> speakerCount;  // speakers to look for when detecting again
  std::optional<std::string> device;         // the phone that recorded the meeting

  // The other people of the meeting: the calendar invitees who are not the user, the call's
  // participants, the call peer, then the distinct Meet speakers in ascending order; a name equal
  // to an earlier one when lower-cased is left out. Names are neither trimmed nor filtered.
  std::vector<std::string> invitedNames() const;

  // Rewrites every mention of an old text (a speaker label) in the notes with its new text (a
  // name): the texts and owners of the chunk and section notes' items, and the title and the
  // items' texts and owners of every notes version. Longer old texts go first, so "Guest 2" is
  // renamed before "Guest" is looked for. An old text is replaced only where it stands as a whole
  // word (no letter, mark, digit or connector right before or after it; "Speaker 1" leaves
  // "Speaker 10" alone), matched literally and case-sensitively, canonically equal spellings
  // included; the new text is inserted literally. An empty map or an empty old text changes
  // nothing, and nothing but those texts changes.
  void renameSpeakersInNotes(const std::map<std::string, std::string>& names);

  // Speakers, names and notes versions (RecordOperations.cpp). Labels are compared exactly.
  // Every distinct speaker label of the lines, in the order of its first line.
  std::vector<std::string> speakers() const;
  // The label's entry in speakerNames, else the label itself.
  std::string displayName(std::string_view label) const;
  // The text with each named label, standing between word boundaries, replaced literally by its
  // name; longer labels first.
  std::string resolvingSpeakers(std::string_view text) const;
  // The newest version in the language (the record's notesLanguage when none is given) and the
  // record's template, else the newest in that language; none when there is none.
  std::optional<MeetingNotes> currentNotes(std::optional<NotesLanguage> language = {}) const;
  // Speakers other than "Me" heard on the microphone track: people in the room.
  std::vector<std::string> roomSpeakers() const;
  bool micOnly() const;        // tracks is exactly [me]
  bool onlyUsersSide() const;  // micOnly and nobody else in the room
  bool inPerson() const;       // somebody else in the room
  // The line whose start is nearest to the time (the first of equally near ones).
  std::optional<TranscriptLine> line(double near) const;
  // Installs a notes version: keeps the done marks of matching actions of every older version,
  // replaces the versions of the same language and template, appends it and makes its language
  // and template the record's.
  void apply(MeetingNotes version);
  // Flips the done mark of an action of the current version, in every version that holds it.
  void toggleAction(std::string_view itemID);
  // Sets the label's display name (trimmed); an empty name or the label itself clears it.
  void rename(std::string_view speaker, std::string_view name);
  // Whether both records are recordings of one call: equal conference names when both have a
  // non-empty one; else the same calendar event (id, start and source), where this record's event
  // needs an id (MeetingMerge.cpp).
  bool sameCall(const MeetingRecord& other) const;

  bool operator==(const MeetingRecord&) const = default;
};

void to_json(Json& json, const MeetingRecord::Extras& extras);
void from_json(const Json& json, MeetingRecord::Extras& extras);
void to_json(Json& json, const MeetingRecord& record);
void from_json(const Json& json, MeetingRecord& record);

}  // namespace nelva
