#pragma once

// A small meeting with English and Bangla lines and notes in both languages, shared by the
// export tests and the PDF checks.

#include "NelvaCore/Foundation/UUID.hpp"
#include "NelvaCore/Meetings/Records/MeetingRecord.hpp"
#include "NelvaCore/Text/ZonedCalendar.hpp"

namespace nelva::exportsample {

// Monday 5 January 2026, 10:00 in Dhaka.
inline const Date start = *Date::fromISO8601("2026-01-05T04:00:00Z");

inline ZonedCalendar dhaka() { return *ZonedCalendar::make("Asia/Dhaka", "en_GB"); }

inline TranscriptLine line(double at, MeetingTrack track, std::string speaker, std::string text,
                           SpokenLanguage language = SpokenLanguage::english) {
  return TranscriptLine::make({.id = makeUUID(),
                               .track = track,
                               .start = at,
                               .end = at + 3,
                               .speaker = std::move(speaker),
                               .language = language,
                               .text = std::move(text)});
}

inline NoteItem item(NoteKind kind, std::string text, std::optional<double> time = std::nullopt) {
  return NoteItem{.id = makeUUID(), .kind = kind, .text = std::move(text), .time = time};
}

inline MeetingNotes allKinds(NotesLanguage language) {
  return MeetingNotes{.title = "Notes",
                      .language = language,
                      .summary = {item(NoteKind::summary, "a point")},
                      .decisions = {item(NoteKind::decision, "a decision")},
                      .actions = {item(NoteKind::action, "an action")},
                      .questions = {item(NoteKind::question, "a question")},
                      .createdAt = start};
}

inline MeetingRecord sample() {
  MeetingRecord record{.id = makeUUID(),
                       .title = "Pricing call",
                       .startedAt = start,
                       .duration = 1770,
                       .status = MeetingStatus::ready,
                       .tracks = {MeetingTrack::me, MeetingTrack::them},
                       .template_ = MeetingTemplate::clientCall,
                       .notesLanguage = NotesLanguage::english,
                       .platform = MeetingPlatform::googleMeet};
  record.lines = {
      line(5, MeetingTrack::me, "Me", "Good morning everyone"),
      line(12.4, MeetingTrack::them, "Speaker 2", "আমরা দাম নিয়ে কথা বলব", SpokenLanguage::bangla),
      line(20, MeetingTrack::me, "Me", "note to self"),
      line(3725.9, MeetingTrack::them, "Speaker 2", "ঠিক আছে, শুক্রবার পাঠাবো",
           SpokenLanguage::bangla),
  };
  record.lines[2].dictated = true;
  record.speakerNames = {{"Speaker 2", "Client"}};
  record.calendar = CalendarEventInfo{
      .id = "evt-7",
      .title = "Pricing",
      .start = start,
      .end = start + 1800,
      .attendees = {{.name = "Nadia", .isMe = false}, {.name = "Me", .isMe = true}}};

  NoteItem decision = item(NoteKind::decision, "Keep the price");
  decision.owner = "Speaker 2";  // a decision shows no owner
  NoteItem open = item(NoteKind::action, "Send the file", 125);
  open.owner = "Speaker 2";
  open.due = "Friday";
  NoteItem done = item(NoteKind::action, "Book the room");
  done.done = true;
  record.notes.push_back(
      MeetingNotes{.title = "Pricing",
                   .language = NotesLanguage::english,
                   .template_ = MeetingTemplate::clientCall,
                   .summary = {item(NoteKind::summary, "Speaker 2 wants a discount", 12)},
                   .decisions = {decision},
                   .actions = {open, done},
                   .questions = {item(NoteKind::question,
                                      "Mail rahim_uddin@example.com - see https://x.example/a_b")},
                   .model = "qwen3:8b",
                   .createdAt = start + 1900});

  NoteItem banglaAction = item(NoteKind::action, "ফাইল পাঠানো");
  banglaAction.owner = "Speaker 2";
  banglaAction.due = "শুক্রবার";
  record.notes.push_back(MeetingNotes{.title = "দাম",
                                      .language = NotesLanguage::bangla,
                                      .template_ = MeetingTemplate::clientCall,
                                      .summary = {item(NoteKind::summary, "Speaker 2 ছাড় চান", 12)},
                                      .actions = {banglaAction},
                                      .model = "qwen3:8b",
                                      .createdAt = start + 1900});
  return record;
}

}  // namespace nelva::exportsample
