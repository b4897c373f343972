#pragma once

// The meeting list's rules: every meeting of the library and every folder holding chunk audio but
// no readable record, newest first; how far each got, and whether it is interrupted (a meeting
// that is not ready and that no process works on is interrupted, whatever its record says); and
// what a resume carries on with. The caller words and prints what it finds.
//
//   const MeetingLibrary library;
//   for (const ListedMeeting& meeting : MeetingList::all(library)) {
//     const MeetingListState state = MeetingList::state(meeting);
//     show(meeting.id, MeetingList::startOf(meeting), MeetingList::duration(meeting), state);
//   }
//   if (auto found = MeetingList::find(library, id); found &&
//   !MeetingList::whyNotResumable(*found))
//     processor.start(MeetingList::resumable(*found));
//
// Thread contract: no state and no lock; any call may run on any thread. Every call blocks on
// the file system (listing reads every record and chunk index); nothing is written.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "NelvaCore/Foundation/Date.hpp"
#include "NelvaCore/Meetings/Records/ChunkStore.hpp"
#include "NelvaCore/Meetings/Records/MeetingLibrary.hpp"
#include "NelvaCore/Meetings/Records/MeetingRecord.hpp"

namespace nelva {

// A meeting folder as found in the library: its record, or none for a folder that holds chunk
// audio but no readable record.
struct ListedMeeting {
  std::string id;
  std::filesystem::path folder;
  std::optional<MeetingRecord> record;
};

// How far a listed meeting got.
struct MeetingListState {
  enum class Kind {
    ready,        // finished
    running,      // another process works on it now: `status` is its record's
    interrupted,  // not ready, and nobody works on it: a resume finishes it
    noRecord,     // chunk audio without a record: a resume finishes it too
  };
  Kind kind = Kind::ready;
  MeetingStatus status = MeetingStatus::ready;
  std::size_t transcribedChunks = 0;  // interrupted: the chunks the record says were handled
  std::size_t storedChunks = 0;       // interrupted and noRecord: the chunks with stored audio
  std::size_t lines = 0;              // interrupted: the record's transcript lines

  bool operator==(const MeetingListState&) const = default;
};

// Why a listed meeting cannot be resumed.
enum class ResumeRefusal {
  finished,          // it is ready
  unreadableRecord,  // meeting.json is there but cannot be read: it is left as it is
  running,           // another process works on it
  noAudio,           // nothing stored to finish it from
};

namespace MeetingList {

// Whether the library's folder is there (by default the data folder's); a look-up that must not
// make the folder asks this before it opens the library, which makes it.
bool libraryExists(const std::filesystem::path& root = MeetingLibrary::defaultRoot());

// The stored chunks of a folder, read without making anything that is missing.
std::vector<ChunkStore::Entry> storedChunks(const std::filesystem::path& folder);
// The end of the last stored chunk, in seconds.
double storedSeconds(const std::vector<ChunkStore::Entry>& chunks);
// When a record-less folder was last written, as the closest thing to its start (now when that
// cannot be read).
Date folderTime(const std::filesystem::path& folder);

// Every meeting of the library and every folder of chunk audio without a record (named by a
// UUID), newest first: records by their start, record-less folders by their folder's time.
std::vector<ListedMeeting> all(const MeetingLibrary& library);
// The one of all() with the id (canonical UUID text).
std::optional<ListedMeeting> find(const MeetingLibrary& library, const std::string& id);

// The record's start, or the folder's time for a folder without one.
Date startOf(const ListedMeeting& meeting);
// The record's duration when ready; else the longer of it and the stored audio, since a run that
// ended early may not have saved the length of what it stored.
double duration(const ListedMeeting& meeting);
// How far it got; only what the kind shows is counted (a ready meeting's chunks are not read).
MeetingListState state(const ListedMeeting& meeting);

// Why the meeting cannot be resumed, or none when it can.
std::optional<ResumeRefusal> whyNotResumable(const ListedMeeting& meeting);
// The record to carry on with: what was saved, without the lines and notes of chunks whose
// handling did not finish (they are transcribed again), or a new one ("Meeting", imported,
// started at the folder's time) for a folder without one; its status is recording.
MeetingRecord resumable(const ListedMeeting& meeting);

// Removes the meeting's folder with everything in it; false, removing nothing, while another
// holder works on it (its folder is locked). Throws what MeetingLibrary::deleteAt throws.
bool remove(const MeetingLibrary& library, const ListedMeeting& meeting);

}  // namespace MeetingList

}  // namespace nelva
