#pragma once

// Meeting records of realistic size for the benchmarks: a two-hour meeting (1500 transcript
// lines, 240 chunks of notes, two finished notes versions, three 256-value voice embeddings and
// caption turns) and a short call of the kind a library holds by the hundred.

#include <map>
#include <string>
#include <vector>

#include "NelvaCore/Foundation/UUID.hpp"
#include "NelvaCore/Meetings/Records/MeetingRecord.hpp"

namespace nelva::benchmarks {

inline NoteItem item(NoteKind kind, double time) {
  return NoteItem{.id = makeUUID(),
                  .kind = kind,
                  .text = "Rahim will send the revised quote to the client by Friday",
                  .owner = "Rahim",
                  .due = "Friday",
                  .time = time};
}

inline MeetingRecord twoHourMeeting() {
  MeetingRecord record{.id = makeUUID(),
                       .title = "Quarterly planning with the Dhaka team",
                       .startedAt = *Date::fromISO8601("2026-03-05T10:00:00Z"),
                       .template_ = MeetingTemplate::clientCall,
                       .notesLanguage = NotesLanguage::banglish};
  record.duration = 7200;
  record.status = MeetingStatus::ready;
  record.tracks = {MeetingTrack::me, MeetingTrack::them};
  for (int i = 0; i < 1500; ++i) {
    const MeetingTrack track = i % 2 ? MeetingTrack::them : MeetingTrack::me;
    record.lines.push_back(TranscriptLine::make(
        {.id = makeUUID(),
         .chunk = i / 6,
         .track = track,
         .start = i * 4.8,
         .end = i * 4.8 + 4.2,
         .speaker = i % 3 ? std::nullopt : std::optional<std::string>("Speaker 2"),
         .language = i % 4 ? SpokenLanguage::bangla : SpokenLanguage::english,
         .text = "আমরা next week-এ client-এর সাথে pricing নিয়ে আবার বসব, ঠিক আছে?"}));
  }
  for (int chunk = 0; chunk < 240; ++chunk) {
    record.chunkNotes.push_back(
        {.chunk = chunk,
         .start = chunk * 30.0,
         .end = chunk * 30.0 + 30,
         .items = {item(NoteKind::summary, chunk * 30.0), item(NoteKind::action, chunk * 30.0 + 10),
                   item(NoteKind::question, chunk * 30.0 + 20)},
         .ms = 850});
    record.processedChunks.push_back(chunk);
    record.stats.transcribeMs.push_back(1800);
    record.stats.chunkNotesMs.push_back(850);
  }
  MeetingNotes notes{.title = "Quarterly planning",
                     .language = NotesLanguage::english,
                     .template_ = MeetingTemplate::clientCall,
                     .model = "qwen3:8b",
                     .mergeMs = 5200,
                     .createdAt = *Date::fromISO8601("2026-03-05T12:05:00Z")};
  for (int i = 0; i < 12; ++i) {
    notes.summary.push_back(item(NoteKind::summary, i * 600.0));
    notes.actions.push_back(item(NoteKind::action, i * 600.0 + 60));
  }
  record.notes = {notes, notes};
  record.notes[1].language = NotesLanguage::bangla;
  record.speakerNames = {{"Speaker 2", "Anna"}, {"Me", "Rahim"}};
  std::map<std::string, std::vector<float>> embeddings;
  for (const char* label : {"Me", "Speaker 2", "Speaker 3"}) {
    std::vector<float> values(256);
    for (std::size_t i = 0; i < values.size(); ++i)
      values[i] = 0.0625f * static_cast<float>(i % 17) - 0.5f;
    embeddings[label] = values;
  }
  record.speakerEmbeddings = embeddings;
  std::vector<CaptionTurn> turns;
  for (int i = 0; i < 400; ++i) {
    turns.push_back({.start = i * 18.0,
                     .end = i * 18.0 + 12,
                     .name = "Anna Karim",
                     .platform = MeetingPlatform::googleMeet});
  }
  record.captionTurns = turns;
  return record;
}

// A short call: 24 transcript lines, four chunks of notes, one finished notes version with an
// action and a question, two user notes and a calendar event.
inline MeetingRecord shortMeeting(Date startedAt) {
  MeetingRecord record{.id = makeUUID(),
                       .title = "Pricing call with Anna",
                       .startedAt = startedAt,
                       .source = MeetingSource::recorded,
                       .template_ = MeetingTemplate::clientCall,
                       .notesLanguage = NotesLanguage::english};
  record.status = MeetingStatus::ready;
  record.duration = 240;
  record.tracks = {MeetingTrack::me, MeetingTrack::them};
  for (int i = 0; i < 24; ++i) {
    record.lines.push_back(TranscriptLine::make(
        {.id = makeUUID(),
         .chunk = i / 6,
         .track = i % 2 ? MeetingTrack::them : MeetingTrack::me,
         .start = i * 10.0,
         .end = i * 10.0 + 8,
         .language = i % 3 ? SpokenLanguage::english : SpokenLanguage::bangla,
         .text = "We can send the revised quote on Friday if the numbers hold."}));
  }
  for (int chunk = 0; chunk < 4; ++chunk) {
    record.chunkNotes.push_back({.chunk = chunk,
                                 .start = chunk * 60.0,
                                 .end = chunk * 60.0 + 60,
                                 .items = {item(NoteKind::summary, chunk * 60.0)},
                                 .ms = 700});
    record.processedChunks.push_back(chunk);
    record.stats.transcribeMs.push_back(900);
    record.stats.chunkNotesMs.push_back(700);
  }
  record.notes = {
      MeetingNotes{.title = "Pricing call",
                   .language = NotesLanguage::english,
                   .template_ = MeetingTemplate::clientCall,
                   .summary = {item(NoteKind::summary, 10), item(NoteKind::summary, 90)},
                   .decisions = {item(NoteKind::decision, 120)},
                   .actions = {item(NoteKind::action, 200)},
                   .questions = {item(NoteKind::question, 220)},
                   .model = "qwen3:8b",
                   .mergeMs = 2100,
                   .createdAt = startedAt + 300}};
  record.userNotes = {{.time = 30, .text = "ask about the discount"},
                      {.time = 150, .text = "send the deck", .mark = UserNote::Mark::action}};
  record.speakerNames = {{"Them", "Anna"}};
  record.calendar = CalendarEventInfo{.id = "evt-1",
                                      .title = "Pricing call",
                                      .start = startedAt,
                                      .end = startedAt + 1800,
                                      .attendees = {{.name = "Anna", .email = "anna@example.com"}}};
  return record;
}

}  // namespace nelva::benchmarks
