#pragma once

// One meeting shown by the host as the library's meeting session carries it through
// (NelvaCore/Meetings/Processing/MeetingSession.hpp), whether its chunks come from an imported
// file (`nelva meeting`) or from its own folder (`nelva meeting resume`): the engines of this
// machine handed to the session, its events as progress lines on standard error, and at the end
// the transcript, the meeting's folder and the exports on standard output. On SIGINT/SIGTERM the
// meeting is kept as interrupted, to be finished by `nelva meeting resume ID`.
//
//   InterruptSignals signals;                        // before any thread starts
//   ProgressLines lines(stderr);
//   int status = runMeetingProcessor(record, settings, feed, 3, signals.token(), lines, stdout);
//
// Exit status: 0 when the meeting is ready and every export written; 1 when a step failed (a
// meeting with stored audio is then kept as interrupted), a Bangla meeting got no text because
// its models are missing, or stop was requested (the caller knows why).
//
// Thread contract: runs on the calling thread and blocks until the meeting is done; progress is
// shown from a thread of its own, whole lines only.

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "CommandLine.hpp"
#include "NelvaCore/Meetings/Processing/MeetingSession.hpp"
#include "NelvaCore/Meetings/Records/MeetingRecord.hpp"

namespace nelva::host {

// Whole "nelva: ..." lines on standard error from several threads.
class ProgressLines {
 public:
  explicit ProgressLines(std::FILE* err);
  void say(const std::string& line);
  // The line with the time since the start, "(12.3 s)".
  void progress(const std::string& line);
  // How long ago the last line was said (since the start before the first).
  double secondsSinceLastLine() const;

 private:
  mutable std::mutex mutex_;
  std::FILE* err_;
  const std::chrono::steady_clock::time_point started_;
  std::chrono::steady_clock::time_point lastLine_;
};

struct MeetingRunSettings {
  MeetingLanguage language = MeetingLanguage::english;
  NotesLanguageChoice notesLanguage = NotesLanguageChoice::english;
  std::string title;  // empty: the record's own, or the notes' one
  std::vector<MeetingExportKind> exports;
  std::filesystem::path out = ".";
  bool verbose = false;  // name the library's component in each of its diagnostic lines
  MeetingProcessor::ReadingSettings reading;  // how many readers read chunks ahead
  // Whether the run waits for the shared task pool to be idle before it returns, as a process
  // that ends after the meeting must; a server that goes on serving answers at once instead.
  bool drainSharedTasks = true;
};

// Hands the meeting's chunks to the processor in order and returns their indexes; ends early
// (with what was handed on so far) once stop is requested. A chunk the feed writes to the store
// (the processor's own, so that the two keep one index) is submitted as stored.
using MeetingFeed = MeetingSession::Feed;

int runMeetingProcessor(MeetingRecord start, const MeetingRunSettings& settings,
                        const MeetingFeed& feed, std::size_t chunkCount, std::stop_token stop,
                        ProgressLines& lines, std::FILE* out);

// Writes each export into the folder, naming each file on `out` ("md: PATH"); a failure is said
// and gives status 1, the others are still written. When the record has no notes, says which
// exports hold only the title (plain text and the follow-up mail carry notes, not the
// transcript), and why: `whyNoNotes`.
int writeExports(const MeetingRecord& record, const std::vector<MeetingExportKind>& kinds,
                 const std::filesystem::path& folder, const std::optional<std::string>& whyNoNotes,
                 const std::function<void(const std::string&)>& say, std::FILE* out);

}  // namespace nelva::host
