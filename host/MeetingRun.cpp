#include "MeetingRun.hpp"

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "HostOutput.hpp"
#include "NelvaCore/Connectors/MeetingContextSelector.hpp"
#include "NelvaCore/Dictation/DictationEngines.hpp"
#include "NelvaCore/Engines/BanglaStackPaths.hpp"
#include "NelvaCore/Foundation/Diagnostics.hpp"
#include "NelvaCore/Foundation/Environment.hpp"
#include "NelvaCore/Meetings/Processing/MeetingSession.hpp"
#include "NelvaCore/Meetings/Processing/MeetingSessionDefaults.hpp"
#include "NelvaCore/Meetings/Records/MeetingExportFiles.hpp"
#include "NelvaCore/Meetings/Records/MeetingLibrary.hpp"
#include "NelvaCore/Meetings/Records/MeetingTime.hpp"
#include "PlainWords.hpp"

namespace nelva::host {

namespace fs = std::filesystem;

namespace {

using namespace exitStatus;

std::string describe(const MeetingUpdate& update, std::size_t chunkCount) {
  if (const auto* lines = update.as<MeetingUpdate::Lines>()) {
    return "transcribed chunk " + std::to_string(lines->chunk + 1) + " of " +
           std::to_string(chunkCount) + ": " + counted(lines->lines.size(), "line");
  }
  if (const auto* notes = update.as<MeetingUpdate::ChunkNotesReady>()) {
    return "notes of chunk " + std::to_string(notes->notes.chunk + 1) + ": " +
           counted(notes->notes.items.size(), "item");
  }
  if (const auto* stage = update.as<MeetingUpdate::Finishing>()) {
    return "finishing: " + spacedWords(toString(stage->stage));
  }
  if (const auto* status = update.as<MeetingUpdate::Status>()) {
    return "status: " + spacedWords(toString(status->status));
  }
  if (update.as<MeetingUpdate::NotesReady>()) return "notes written";
  if (const auto* failure = update.as<MeetingUpdate::Failed>()) return failure->text;
  return {};
}

// How long the reading may go on without a line before one says so.
constexpr double stillReadingEverySeconds = 10.0;

std::string chunksDone(const MeetingRecord& record, std::size_t chunkCount) {
  return std::to_string(record.processedChunks.size()) + " of " + counted(chunkCount, "chunk") +
         " transcribed";
}

}  // namespace

ProgressLines::ProgressLines(std::FILE* err)
    : err_(err), started_(std::chrono::steady_clock::now()), lastLine_(started_) {}

void ProgressLines::say(const std::string& line) {
  const std::lock_guard lock(mutex_);
  std::fputs(("nelva: " + line + "\n").c_str(), err_);
  std::fflush(err_);
  lastLine_ = std::chrono::steady_clock::now();
}

double ProgressLines::secondsSinceLastLine() const {
  const std::lock_guard lock(mutex_);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - lastLine_).count();
}

void ProgressLines::progress(const std::string& line) {
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
  char elapsed[32];
  std::snprintf(elapsed, sizeof elapsed, " (%.1f s)", seconds);
  say(line + elapsed);
}

int writeExports(const MeetingRecord& record, const std::vector<MeetingExportKind>& kinds,
                 const fs::path& folder, const std::optional<std::string>& whyNoNotes,
                 const std::function<void(const std::string&)>& say, std::FILE* out) {
  int status = succeeded;
  std::vector<MeetingExportKind> written;
  for (MeetingExportKind kind : kinds) {
    try {
      const fs::path file = MeetingExportFiles::write(record, kind, folder);
      std::fputs((std::string(toString(kind)) + ": " + file.string() + "\n").c_str(), out);
      written.push_back(kind);
    } catch (const std::exception& error) {
      say("cannot write the " + std::string(toString(kind)) + " export: " + error.what());
      status = failed;
    }
  }
  std::fflush(out);
  const std::vector<MeetingExportKind> titleOnly =
      MeetingExportFiles::titleOnlyWithoutNotes(written);
  if (!record.currentNotes() && !titleOnly.empty()) {
    std::string names;
    for (std::size_t at = 0; at < titleOnly.size(); ++at) {
      names += (at == 0 ? "" : " and ") + std::string(toString(titleOnly[at]));
    }
    say("the " + names + (titleOnly.size() == 1 ? " export holds" : " exports hold") +
        " no more than the title: they carry the meeting's notes, not its transcript, and it " +
        "has none (" + whyNoNotes.value_or("no notes were written") +
        "); the md, pdf and json exports hold the transcript");
  }
  return status;
}

int runMeetingProcessor(MeetingRecord start, const MeetingRunSettings& settings,
                        const MeetingFeed& feed, std::size_t chunkCount, std::stop_token stop,
                        ProgressLines& lines, std::FILE* out) {
  const BanglaStackPaths paths = BanglaStackPaths::fromEnvironment(processEnvironment());
  // What the library swallows and reports; the component's type name only when asked for.
  Diagnostics::setSink([&lines, stop, verbose = settings.verbose](const Diagnostics::Event& event) {
    if (stop.stop_requested()) return;  // what fails because of the interruption is no news
    lines.say((verbose ? std::string(event.component) + ": " : std::string()) +
              std::string(event.what) +
              (event.detail.empty() ? "" : ": " + std::string(event.detail)));
  });
  struct SinkReset {
    ~SinkReset() { Diagnostics::setSink({}); }
  } sinkReset;

  // An interruption is acknowledged the moment it comes; the run ends after the current step.
  const std::stop_callback acknowledge(
      stop, [&lines] { lines.say("stopping after the current chunk …"); });

  const SpeakerModelPaths speakerModels;
  const MeetingSession::Engines engines{
      .pipeline =
          [&paths] {
            return DictationEngines::make(paths,
                                          ModelOverrides::fromEnvironment(processEnvironment()));
          },
      .notes = MeetingSession::notesModel(paths),
      .speakers = MeetingSession::speakerModel(paths, speakerModels),
      .afterCall = MeetingSession::afterCallEngine(paths),
      .contextBlock = MeetingContextSelector::promptBlock};
  const MeetingSession::Events events{
      .askingNotesModel =
          [&] {
            lines.progress("asking the text model " + paths.ollamaModel + " at " + paths.ollamaURL);
          },
      .notesSkipped =
          [&lines, &paths, verbose = settings.verbose](const std::string& why) {
            // A server that is not there is the usual case: said as what to do, with the
            // transfer's own words only when asked for.
            const std::string reason = MeetingSession::nothingAnswered(why) && !verbose
                                           ? "nothing answers at " + paths.ollamaURL +
                                                 ": start Ollama there with " + paths.ollamaModel +
                                                 ", or set NELVA_OLLAMA_URL"
                                           : why;
            lines.say("notes skipped: the text model did not answer (" + reason +
                      "); the meeting is transcribed and saved without notes");
          },
      .oneSpeakerPerTrack =
          [&] {
            lines.say("speaker models not found in " + speakerModels.folder +
                      ": one speaker per track");
          },
      .started =
          [&](std::size_t readers) {
            lines.progress(
                "meeting " + start.id + ": " + counted(chunkCount, "chunk") + ", read " +
                (readers > 1 ? std::to_string(readers) + " at a time" : "one at a time"));
          },
      .update =
          [&](const MeetingUpdate& update, const MeetingRecord* now) {
            const std::string text = describe(update, chunkCount);
            if (text.empty()) return;
            lines.progress(text);
            // Each chunk's lines as they are published, in order; the names are the ones known
            // now (speakers may be named at the end, and the transcript printed then is final).
            const auto* published = update.as<MeetingUpdate::Lines>();
            if (!published || !now) return;
            for (const TranscriptLine& line : published->lines) {
              lines.say("  [" + formatMeetingTime(line.start) + "] " +
                        now->displayName(line.speaker) + ": " + line.text);
            }
          },
      .updatesEnded =
          [&lines](const std::string& why) { lines.say(std::string("updates ended: ") + why); },
      .reading =
          [&](const MeetingRecord& now) {
            if (lines.secondsSinceLastLine() >= stillReadingEverySeconds) {
              lines.progress("reading: " + chunksDone(now, chunkCount));
            }
          }};
  const MeetingSession::Settings session{
      .fixedLanguage = MeetingSession::fixedLanguage(settings.language),
      .notesLanguage = settings.notesLanguage,
      .title = settings.title,
      .reading = settings.reading,
      .drainSharedTasks = settings.drainSharedTasks};
  const auto library = std::make_shared<MeetingLibrary>();
  const MeetingSession::Result result =
      MeetingSession::run(start, session, engines, library, feed, chunkCount, stop, events);
  if (result.failure) {
    try {
      std::rethrow_exception(result.failure);
    } catch (const std::exception& error) {
      lines.say("meeting failed: " + plainError(error));
    }
  }
  const MeetingRecord& record = result.record;
  auto sayKeepFailure = [&](const char* what) {
    if (result.keepFailure) lines.say(what + *result.keepFailure);
  };
  switch (result.outcome) {
    case MeetingSession::Outcome::interrupted:
      sayKeepFailure("cannot mark the meeting as interrupted: ");
      lines.say("interrupted: the meeting is kept with what was stored (" +
                chunksDone(record, chunkCount) + "); finish it with: nelva meeting resume " +
                start.id);
      return failed;
    case MeetingSession::Outcome::keptUnfinished:
      sayKeepFailure("cannot mark the meeting as interrupted: ");
      lines.say("the meeting is kept as interrupted (" + chunksDone(record, chunkCount) +
                "); finish it with: nelva meeting resume " + start.id);
      return failed;
    case MeetingSession::Outcome::failed: return failed;
    case MeetingSession::Outcome::ready:
    case MeetingSession::Outcome::modelsMissing: break;
  }

  if (record.transcriptPass) {
    if (const auto* failure =
            std::get_if<TranscriptPassStatus::Failed>(&record.transcriptPass->value)) {
      lines.say("the after-meeting pass failed (" + failure->message +
                "); the live transcript is kept");
    }
  }
  if (!result.notesSkipped && !record.currentNotes())
    lines.say("notes skipped: the text model gave no notes");
  if (result.outcome == MeetingSession::Outcome::modelsMissing) {
    std::string names;
    for (const std::string& name : result.missingModels) {
      names += (names.empty() ? "" : ", ") + name;
    }
    sayKeepFailure("cannot keep the meeting for later: ");
    lines.say("no Bangla text: the Bangla models are missing; install " + names + " into " +
              paths.models + " (one folder per model, named so), then: nelva meeting resume " +
              record.id + " --language bangla");
    return failed;
  }
  for (const TranscriptLine& line : record.lines) {
    const std::string text = "[" + formatMeetingTime(line.start) + "] " +
                             record.displayName(line.speaker) + ": " + line.text + "\n";
    std::fputs(text.c_str(), out);
  }
  std::fputs(("meeting: " + library->directory(record.id).string() + "\n").c_str(), out);
  std::fflush(out);
  const std::optional<std::string> whyNoNotes =
      result.notesSkipped ? "the text model did not answer" : "the text model gave no notes";
  return writeExports(
      record, settings.exports, settings.out, whyNoNotes,
      [&lines](const std::string& line) { lines.say(line); }, out);
}

}  // namespace nelva::host
