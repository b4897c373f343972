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
#include "NelvaCore/Meetings/Processing/MeetingSessionDefaults.hpp"
#include "NelvaCore/Meetings/Records/ChunkStore.hpp"
#include "NelvaCore/Meetings/Records/MeetingExport.hpp"
#include "NelvaCore/Meetings/Records/MeetingLibrary.hpp"
#include "NelvaCore/Meetings/Records/MeetingList.hpp"
#include "NelvaCore/Meetings/Records/MeetingTime.hpp"
#include "NelvaCore/Text/ZonedCalendar.hpp"
#include "PlainWords.hpp"

namespace nelva::host {

namespace {

namespace fs = std::filesystem;

using namespace exitStatus;

// A status as the user should read it: a meeting that is not ready and that no process works
// on is interrupted, whatever its record says, and can be resumed.
std::string shownStatus(const ListedMeeting& meeting) {
  const std::string resume = "; nelva meeting resume " + meeting.id;
  const MeetingListState state = MeetingList::state(meeting);
  switch (state.kind) {
    case MeetingListState::Kind::ready: return "ready";
    case MeetingListState::Kind::running: return spacedWords(toString(state.status));
    case MeetingListState::Kind::noRecord:
      return "interrupted (no record; " + counted(state.storedChunks, "chunk") + " stored" +
             resume + ")";
    case MeetingListState::Kind::interrupted: break;
  }
  return "interrupted (" + std::to_string(state.transcribedChunks) + " of " +
         counted(state.storedChunks, "chunk") + " transcribed, " + counted(state.lines, "line") +
         resume + ")";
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

int show(const MeetingLibrary& library, const ListedMeeting& meeting, std::FILE* out) {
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

int exportAgain(const ListedMeeting& meeting, const MeetingActionRequest& request, std::FILE* out,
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

int remove(const MeetingLibrary& library, const ListedMeeting& meeting, std::FILE* out,
           std::FILE* err) {
  try {
    if (!MeetingList::remove(library, meeting)) {
      sayTo(err, "another nelva is working on meeting " + meeting.id + "; not deleted");
      return failed;
    }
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

}  // namespace

bool libraryExists() { return MeetingList::libraryExists(); }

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
  const auto found = MeetingList::find(library, id);
  if (!found) {
    lines.say(noMeeting(id));
    return badInput;
  }
  const ListedMeeting& meeting = *found;
  if (const auto refusal = MeetingList::whyNotResumable(meeting)) {
    switch (*refusal) {
      case ResumeRefusal::finished:
        lines.say("meeting " + meeting.id + " is finished already");
        break;
      case ResumeRefusal::unreadableRecord:
        lines.say(
            "the record of meeting " + meeting.id +
            " cannot be read; it is left as it is (nelva meeting delete removes the meeting)");
        break;
      case ResumeRefusal::running:
        lines.say("another nelva is working on meeting " + meeting.id);
        break;
      case ResumeRefusal::noAudio:
        lines.say("meeting " + meeting.id + " has no stored audio to finish it from");
        break;
    }
    return failed;
  }
  const std::vector<ChunkStore::Entry> entries = MeetingList::storedChunks(meeting.folder);
  if (!settings.exports.empty()) {
    if (const auto problem = makeOutputFolder(settings.out)) {
      lines.say(*problem);
      return badInput;
    }
  }
  const MeetingFeed feed = MeetingSession::storedFeed(
      library.directory(meeting.id), entries, [&lines](std::int64_t index, const std::string& why) {
        lines.say("chunk " + std::to_string(index + 1) + " cannot be read: " + why);
      });
  lines.say("resuming meeting " + meeting.id + " from " + counted(entries.size(), "stored chunk"));
  return runMeetingProcessor(MeetingList::resumable(meeting), settings, feed, entries.size(),
                             std::move(stop), lines, out);
}

int listMeetings(std::FILE* out, std::FILE* err) {
  // Listing only reads: a library that is not there is an empty one, and is not made here.
  if (!libraryExists()) return succeeded;
  try {
    const MeetingLibrary library;
    for (const ListedMeeting& meeting : MeetingList::all(library)) {
      const Date start = MeetingList::startOf(meeting);
      const double duration = MeetingList::duration(meeting);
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
    const auto meeting = MeetingList::find(library, *id);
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
