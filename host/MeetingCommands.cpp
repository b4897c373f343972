#include "MeetingCommands.hpp"

#include <algorithm>
#include <chrono>
#include <exception>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "HostOutput.hpp"
#include "InterruptSignals.hpp"
#include "MeetingRun.hpp"
#include "NelvaCore/Foundation/UUID.hpp"
#include "NelvaCore/Meetings/Notes/NotesWriter.hpp"
#include "NelvaCore/Meetings/Records/ChunkStore.hpp"
#include "NelvaCore/Meetings/Records/MeetingExport.hpp"
#include "NelvaCore/Meetings/Records/MeetingLibrary.hpp"
#include "NelvaCore/Meetings/Records/MeetingTime.hpp"
#include "NelvaCore/Text/ZonedCalendar.hpp"
#include "PlainWords.hpp"

namespace nelva::host {

namespace {

namespace fs = std::filesystem;

using namespace exitStatus;

// A meeting folder as found in the library: its record, or none for a folder that holds chunk
// audio but no readable record.
struct Found {
  std::string id;
  fs::path folder;
  std::optional<MeetingRecord> record;
};

// The stored chunks of a folder, read without making anything that is missing.
std::vector<ChunkStore::Entry> storedChunks(const fs::path& folder) {
  if (!ChunkStore::hasAudio(folder)) return {};
  return ChunkStore(folder).chunks();
}

double storedSeconds(const std::vector<ChunkStore::Entry>& chunks) {
  double end = 0;
  for (const auto& chunk : chunks) end = std::max(end, chunk.start + chunk.duration);
  return end;
}

// When a record-less folder was last written, as the closest thing to its start.
Date folderTime(const fs::path& folder) {
  std::error_code error;
  const auto written = fs::last_write_time(folder, error);
  if (error) return Date::now();
  const auto system = std::chrono::file_clock::to_sys(written);
  return Date::fromUnixSeconds(std::chrono::duration<double>(system.time_since_epoch()).count());
}

// Every meeting of the library and every folder of chunk audio without a record, newest first.
std::vector<Found> findAll(const MeetingLibrary& library) {
  std::vector<Found> found;
  std::set<fs::path> known;
  for (MeetingLibrary::Stored& stored : library.stored()) {
    known.insert(stored.folder);
    found.push_back({stored.record.id, stored.folder, std::move(stored.record)});
  }
  std::vector<Found> orphans;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(library.root(), error)) {
    if (known.contains(entry.path()) || !entry.is_directory(error)) continue;
    const auto id = canonicalUUID(entry.path().filename().string());
    if (!id || !ChunkStore::hasAudio(entry.path())) continue;
    orphans.push_back({*id, entry.path(), std::nullopt});
  }
  // Orphans by their folder's time, among the records by start.
  auto startOf = [](const Found& meeting) {
    return meeting.record ? meeting.record->startedAt : folderTime(meeting.folder);
  };
  found.insert(found.end(), orphans.begin(), orphans.end());
  std::ranges::stable_sort(found,
                           [&](const Found& a, const Found& b) { return startOf(a) > startOf(b); });
  return found;
}

std::optional<Found> findOne(const MeetingLibrary& library, const std::string& id) {
  for (Found& meeting : findAll(library)) {
    if (meeting.id == id) return std::move(meeting);
  }
  return std::nullopt;
}

// A status as the user should read it: a meeting that is not ready and that no process works
// on is interrupted, whatever its record says, and can be resumed.
std::string shownStatus(const Found& meeting) {
  const std::string resume = "; nelva meeting resume " + meeting.id;
  if (!meeting.record) {
    return "interrupted (no record; " + counted(storedChunks(meeting.folder).size(), "chunk") +
           " stored" + resume + ")";
  }
  const MeetingRecord& record = *meeting.record;
  if (record.status == MeetingStatus::ready) return "ready";
  if (MeetingFolderLock::heldElsewhere(meeting.folder)) return spacedWords(toString(record.status));
  return "interrupted (" + std::to_string(record.processedChunks.size()) + " of " +
         counted(storedChunks(meeting.folder).size(), "chunk") + " transcribed, " +
         counted(record.lines.size(), "line") + resume + ")";
}

std::string localTime(Date date, const char* pattern) {
  return ZonedCalendar::current().format(date, pattern, ZonedCalendar::posixLocale);
}

// The identifier of the command line as the library writes it; throws UsageError-like text.
std::optional<std::string> meetingID(const std::string& text, std::FILE* err) {
  auto id = canonicalUUID(text);
  if (!id) sayTo(err, "not a meeting ID: " + text + " (nelva meetings lists them)");
  return id;
}

int show(const MeetingLibrary& library, const Found& meeting, std::FILE* out) {
  if (!meeting.record) {
    std::fputs(("meeting " + meeting.id + ": " + shownStatus(meeting) + "\n").c_str(), out);
    return succeeded;
  }
  const MeetingRecord& record = *meeting.record;
  std::string speakers;
  for (const std::string& label : record.speakers()) {
    speakers += (speakers.empty() ? "" : ", ") + record.displayName(label);
  }
  const std::string head =
      "id: " + record.id + "\nstarted: " + localTime(record.startedAt, "yyyy-MM-dd HH:mm") +
      "\nduration: " + formatMeetingTime(record.duration) + "\nstatus: " + shownStatus(meeting) +
      "\nspeakers: " + speakers + "\nfolder: " + library.directory(record.id).string() + "\n\n";
  std::fputs(head.c_str(), out);
  std::fputs(MeetingExport::markdown(record, std::nullopt, true).c_str(), out);
  std::fflush(out);
  return succeeded;
}

int exportAgain(const Found& meeting, const MeetingActionRequest& request, std::FILE* out,
                std::FILE* err) {
  if (!meeting.record) {
    sayTo(err, "meeting " + meeting.id + " has no record to export; nelva meeting resume " +
                   meeting.id + " finishes it");
    return failed;
  }
  if (const auto problem = makeOutputFolder(request.out)) {
    sayTo(err, *problem);
    return badInput;
  }
  return writeExports(
      *meeting.record, request.exports, request.out, std::nullopt,
      [err](const std::string& line) { sayTo(err, line); }, out);
}

int remove(const MeetingLibrary& library, const Found& meeting, std::FILE* out, std::FILE* err) {
  if (MeetingFolderLock::heldElsewhere(meeting.folder)) {
    sayTo(err, "another nelva is working on meeting " + meeting.id + "; not deleted");
    return failed;
  }
  try {
    library.deleteAt(meeting.folder);
  } catch (const std::exception& error) {
    sayTo(err, "cannot delete meeting " + meeting.id + ": " + error.what());
    return failed;
  }
  std::fputs(("deleted: " + meeting.id + "\n").c_str(), out);
  return succeeded;
}

int merge(const MeetingLibrary& library, const MeetingActionRequest& request, std::FILE* out,
          std::FILE* err) {
  std::vector<std::string> ids;
  for (const std::string& text : request.ids) {
    const auto id = meetingID(text, err);
    if (!id) return badInput;
    ids.push_back(*id);
  }
  std::string preferred = ids.front();
  if (!request.prefer.empty()) {
    const auto id = meetingID(request.prefer, err);
    if (!id) return badInput;
    if (std::ranges::find(ids, *id) == ids.end()) {
      sayTo(err, "--prefer " + request.prefer + " is not one of the meetings to merge");
      return badInput;
    }
    preferred = *id;
  }
  try {
    const MeetingRecord merged = library.merge(ids, preferred, NotesWriter::assignments);
    std::fputs(("merged: " + merged.id + "\t" + merged.title + "\t" +
                formatMeetingTime(merged.duration) + "\n")
                   .c_str(),
               out);
    std::fflush(out);
    return succeeded;
  } catch (const std::exception& error) {
    sayTo(err, std::string("cannot merge: ") + error.what());
    return failed;
  }
}

// The record to carry on with: what was saved, without the lines and notes of chunks whose
// handling did not finish (they are transcribed again), or a new one for a folder without one.
MeetingRecord resumable(const Found& meeting) {
  MeetingRecord record;
  if (meeting.record) {
    record = *meeting.record;
    const std::set<std::int64_t> done(record.processedChunks.begin(), record.processedChunks.end());
    std::erase_if(record.lines,
                  [&done](const TranscriptLine& line) { return !done.contains(line.chunk); });
    std::erase_if(record.chunkNotes,
                  [&done](const ChunkNotes& notes) { return !done.contains(notes.chunk); });
  } else {
    record = MeetingRecord{.id = meeting.id,
                           .title = "Meeting",
                           .startedAt = folderTime(meeting.folder),
                           .source = MeetingSource::imported};
  }
  record.status = MeetingStatus::recording;
  return record;
}

}  // namespace

bool libraryExists() {
  std::error_code error;
  return fs::exists(MeetingLibrary::defaultRoot(), error);
}

std::string noMeeting(const std::string& id) {
  return "no meeting " + id + " in " + MeetingLibrary::defaultRoot().string() +
         " (nelva meetings lists them)";
}

int finishStoredMeeting(const std::string& id, const MeetingRunSettings& settings,
                        std::stop_token stop, ProgressLines& lines, std::FILE* out) {
  if (!libraryExists()) {
    lines.say(noMeeting(id));
    return badInput;
  }
  const MeetingLibrary library;
  const auto found = findOne(library, id);
  if (!found) {
    lines.say(noMeeting(id));
    return badInput;
  }
  const Found& meeting = *found;
  if (meeting.record && meeting.record->status == MeetingStatus::ready) {
    lines.say("meeting " + meeting.id + " is finished already");
    return failed;
  }
  if (!meeting.record && fs::exists(meeting.folder / "meeting.json")) {
    lines.say("the record of meeting " + meeting.id +
              " cannot be read; it is left as it is (nelva meeting delete removes the meeting)");
    return failed;
  }
  if (MeetingFolderLock::heldElsewhere(meeting.folder)) {
    lines.say("another nelva is working on meeting " + meeting.id);
    return failed;
  }
  const std::vector<ChunkStore::Entry> entries = storedChunks(meeting.folder);
  if (entries.empty()) {
    lines.say("meeting " + meeting.id + " has no stored audio to finish it from");
    return failed;
  }
  if (!settings.exports.empty()) {
    if (const auto problem = makeOutputFolder(settings.out)) {
      lines.say(*problem);
      return badInput;
    }
  }
  const fs::path folder = library.directory(meeting.id);
  const MeetingFeed feed = [&entries, &lines, folder](MeetingProcessor& processor, ChunkStore&,
                                                      std::stop_token stop) {
    const ChunkStore stored(folder);
    std::vector<std::int64_t> fed;
    for (const ChunkStore::Entry& entry : entries) {
      if (stop.stop_requested()) break;
      try {
        processor.submit(stored.read(entry), true);
        fed.push_back(entry.index);
      } catch (const std::exception& error) {
        lines.say("chunk " + std::to_string(entry.index + 1) + " cannot be read: " + error.what());
      }
    }
    return fed;
  };
  lines.say("resuming meeting " + meeting.id + " from " + counted(entries.size(), "stored chunk"));
  return runMeetingProcessor(resumable(meeting), settings, feed, entries.size(), std::move(stop),
                             lines, out);
}

int listMeetings(std::FILE* out, std::FILE* err) {
  // Listing only reads: a library that is not there is an empty one, and is not made here.
  if (!libraryExists()) return succeeded;
  try {
    const MeetingLibrary library;
    for (const Found& meeting : findAll(library)) {
      const Date start = meeting.record ? meeting.record->startedAt : folderTime(meeting.folder);
      // A run that ended early may not have saved the length of what it stored.
      const bool ready = meeting.record && meeting.record->status == MeetingStatus::ready;
      const double duration = ready ? meeting.record->duration
                                    : std::max(meeting.record ? meeting.record->duration : 0.0,
                                               storedSeconds(storedChunks(meeting.folder)));
      const std::string line = meeting.id + "\t" + localTime(start, "yyyy-MM-dd HH:mm") + "\t" +
                               formatMeetingTime(duration) + "\t" +
                               (meeting.record ? meeting.record->title : "(no record)") + "\t" +
                               shownStatus(meeting) + "\n";
      std::fputs(line.c_str(), out);
    }
    std::fflush(out);
    return succeeded;
  } catch (const std::exception& error) {
    sayTo(err, error.what());
    return failed;
  }
}

int runMeetingAction(const MeetingActionRequest& request, std::FILE* out, std::FILE* err) {
  // Before any thread starts: a resume is a whole meeting run.
  std::optional<InterruptSignals> signals;
  if (request.action == MeetingAction::resume) signals.emplace();
  try {
    // Looking a meeting up only reads: a library that is not there holds none, and is not made.
    if (!libraryExists()) {
      for (const std::string& text : request.ids) {
        if (!meetingID(text, err)) return badInput;
      }
      sayTo(err, noMeeting(*canonicalUUID(request.ids.front())));
      return badInput;
    }
    const MeetingLibrary library;
    if (request.action == MeetingAction::merge) return merge(library, request, out, err);
    const auto id = meetingID(request.ids.front(), err);
    if (!id) return badInput;
    const auto meeting = findOne(library, *id);
    if (!meeting) {
      sayTo(err, noMeeting(*id));
      return badInput;
    }
    switch (request.action) {
      case MeetingAction::show: return show(library, *meeting, out);
      case MeetingAction::export_: return exportAgain(*meeting, request, out, err);
      case MeetingAction::delete_: return remove(library, *meeting, out, err);
      case MeetingAction::resume: {
        ProgressLines lines(err);
        const MeetingRunSettings settings{.language = request.language,
                                          .notesLanguage = request.notesLanguage.value_or(
                                              meeting->record ? NotesLanguageChoice::sameAsMeeting
                                                              : NotesLanguageChoice::english),
                                          .title = {},
                                          .exports = request.exports,
                                          .out = request.out};
        const int status = finishStoredMeeting(*id, settings, signals->token(), lines, out);
        return signals->received() ? signals->exitStatus() : status;
      }
      case MeetingAction::merge: break;
    }
    return failed;
  } catch (const std::exception& error) {
    sayTo(err, error.what());
    return failed;
  }
}

}  // namespace nelva::host
