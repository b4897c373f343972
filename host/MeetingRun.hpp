#pragma once

// One meeting carried through the meeting processor by the host, whether its chunks come from an
// imported file (`nelva meeting`) or from its own folder (`nelva meeting resume`): the engines of
// this machine, the notes model asked once before the first chunk (a model that does not answer
// is said at once, and the meeting goes on without notes), speakers by the speaker model when
// its files are there, the chunks handed on by the caller's feed, and the end: finished with
// notes, or, on SIGINT/SIGTERM, the processor closed after its current step and the meeting kept
// as interrupted with everything stored so far, to be finished by `nelva meeting resume ID`.
// While a meeting runs, its folder is locked (flock), so a listing can tell a meeting that runs
// from one whose run ended without a word (kill -9, a crash).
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
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "CommandLine.hpp"
#include "NelvaCore/Meetings/Processing/MeetingProcessor.hpp"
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
using MeetingFeed = std::function<std::vector<std::int64_t>(
    MeetingProcessor& processor, ChunkStore& store, std::stop_token stop)>;

int runMeetingProcessor(MeetingRecord start, const MeetingRunSettings& settings,
                        const MeetingFeed& feed, std::size_t chunkCount, std::stop_token stop,
                        ProgressLines& lines, std::FILE* out);

// The export's file name: the meeting's local date, its title made safe for a file name, and its
// identifier, "2026-03-05 Release planning 6F1C...E2.md".
std::string exportFileName(const MeetingRecord& record, MeetingExportKind kind);
// Writes each export into the folder, naming each file on `out` ("md: PATH"); a failure is said
// and gives status 1, the others are still written. When the record has no notes, says which
// exports hold only the title (plain text and the follow-up mail carry notes, not the
// transcript), and why: `whyNoNotes`.
int writeExports(const MeetingRecord& record, const std::vector<MeetingExportKind>& kinds,
                 const std::filesystem::path& folder, const std::optional<std::string>& whyNoNotes,
                 const std::function<void(const std::string&)>& say, std::FILE* out);
// Writes one export into the folder and returns its path.
std::filesystem::path writeExport(const MeetingRecord& record, MeetingExportKind kind,
                                  const std::filesystem::path& folder);

}  // namespace nelva::host
