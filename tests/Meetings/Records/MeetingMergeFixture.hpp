#pragma once

// Recordings for the merge tests: ready records, their lines, notes and chunk files in a library
// under a temporary HOME, and a stand-in for the notes writer's owner rule.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "NelvaCore/Foundation/UUID.hpp"
#include "NelvaCore/Meetings/Records/MeetingLibrary.hpp"
#include "tests/Support/TestSupport.hpp"

namespace nelva::mergefixture {

namespace fs = std::filesystem;

inline const Date ten = *Date::fromISO8601("2026-03-05T10:00:00Z");

// The notes writer's owner and due-date rule lives in a subsystem above this one; the merge is
// handed it. This stand-in gives every action the same answer and remembers what it was asked.
struct Assignments {
  std::optional<std::string> owner = "Rahim";
  std::optional<std::string> due = "Friday";
  std::vector<std::vector<TranscriptLine>> linesSeen;
  std::vector<std::map<std::string, std::string>> namesSeen;
  std::function<void()> onCall;

  MeetingLibrary::ActionAssignments rule() {
    return [this](const std::vector<NoteItem>& items, const std::vector<TranscriptLine>& lines,
                  const std::map<std::string, std::string>& names) {
      linesSeen.push_back(lines);
      namesSeen.push_back(names);
      if (onCall) onCall();
      std::vector<NoteItem> answer = items;
      for (auto& item : answer) {
        item.owner = owner;
        item.due = due;
      }
      return answer;
    };
  }
};

inline TranscriptLine line(std::int64_t chunk, double start, std::string speaker, std::string text,
                           MeetingTrack track = MeetingTrack::them) {
  return TranscriptLine::make({.id = makeUUID(),
                               .chunk = chunk,
                               .track = track,
                               .start = start,
                               .end = start + 2,
                               .speaker = std::move(speaker),
                               .text = std::move(text)});
}

inline NoteItem item(NoteKind kind, std::string text, std::optional<double> time = std::nullopt) {
  return NoteItem{.id = makeUUID(), .kind = kind, .text = std::move(text), .time = time};
}

inline MeetingRecord ready(std::string title, Date start, double duration) {
  return MeetingRecord{.id = makeUUID(),
                       .title = std::move(title),
                       .startedAt = start,
                       .duration = duration,
                       .status = MeetingStatus::ready,
                       .tracks = {MeetingTrack::me, MeetingTrack::them},
                       .template_ = MeetingTemplate::standup,
                       .notesLanguage = NotesLanguage::english};
}

inline MeetingNotes notesIn(NotesLanguage language, std::vector<NoteItem> summary = {},
                            std::vector<NoteItem> actions = {}) {
  return MeetingNotes{.title = "Notes",
                      .language = language,
                      .template_ = MeetingTemplate::standup,
                      .summary = std::move(summary),
                      .actions = std::move(actions),
                      .createdAt = ten};
}

class MeetingMergeTest : public ::testing::Test {
 protected:
  testing::TemporaryFolder home;
  testing::ScopedEnvironment homeVariable{"HOME", home.path().string()};
  MeetingLibrary library;
  Assignments assignments;

  // Chunk files of a few samples each (a different level per chunk, so copies can be told
  // apart); the index, written once, gives the chunks their real places.
  void storeChunks(const MeetingRecord& record, std::int64_t count, double length,
                   std::vector<MeetingTrack> tracks) {
    auto store = library.store(record.id);
    std::vector<ChunkStore::Entry> entries;
    for (std::int64_t index = 0; index < count; ++index) {
      for (const auto track : tracks) {
        ChunkStore::writeAudio(std::vector<float>(160, static_cast<float>(index % 7) / 64.0f),
                               store->url(index, track));
      }
      entries.push_back({.index = index,
                         .start = static_cast<double>(index) * length,
                         .duration = length,
                         .tracks = tracks});
    }
    store->adopt(entries);
  }

  std::set<std::string> meetingFolders() {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(library.root()))
      names.insert(entry.path().filename().string());
    return names;
  }

  MeetingRecord merge(const std::vector<std::string>& ids, const std::string& preferred,
                      std::stop_token stop = {}) {
    return library.merge(ids, preferred, assignments.rule(), stop);
  }
};

}  // namespace nelva::mergefixture
