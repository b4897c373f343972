#include "MeetingHost.hpp"

#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "HostOutput.hpp"
#include "InterruptSignals.hpp"
#include "MeetingRun.hpp"
#include "NelvaCore/Foundation/Date.hpp"
#include "NelvaCore/Foundation/Environment.hpp"
#include "NelvaCore/Meetings/Capture/ImportFiles.hpp"
#include "NelvaCore/Meetings/Processing/MeetingSessionDefaults.hpp"

namespace nelva::host {

namespace {

using exitStatus::badInput;

}  // namespace

int runMeeting(const MeetingRequest& request, std::FILE* out, std::FILE* err) {
  // Before any thread starts, so that none of them takes the signals.
  const InterruptSignals signals;
  ProgressLines lines(err);

  // Everything the user can get wrong is checked before the library is touched. The files are
  // read once here to count their chunks and once more to hand the chunks on, so that no more
  // than a block of the meeting's audio is held at a time: where a chunk ends depends on the
  // audio (the quietest moment near 30 s), not only on its length. What ffmpeg converts for the
  // count is kept and read again, so it runs once.
  std::optional<MeetingImport::ImportFiles> files;
  std::size_t chunkCount = 0;
  MeetingProcessor::ReadingSettings reading;
  try {
    reading = MeetingSession::readingFromEnvironment(processEnvironment());
    files.emplace(request.files);
    chunkCount = files->cut([](const MeetingChunk&) {});
  } catch (const std::exception& error) {
    // Ctrl-C reaches the converter too; its failure then says nothing about the file.
    if (signals.received()) return signals.exitStatus();
    lines.say(error.what());
    return badInput;
  }
  if (chunkCount == 0) {
    lines.say("no audio in " + request.files.front().string());
    return badInput;
  }
  if (!request.exports.empty()) {
    if (const auto problem = makeOutputFolder(request.out)) {
      lines.say(*problem);
      return badInput;
    }
  }
  if (signals.received()) return signals.exitStatus();

  const MeetingRecord start = MeetingSession::importedRecord(request.title, Date::now());
  const MeetingRunSettings settings{.language = request.language,
                                    .notesLanguage = request.notesLanguage.value_or(
                                        MeetingSession::notesLanguage(request.language)),
                                    .title = request.title,
                                    .exports = request.exports,
                                    .out = request.out,
                                    .verbose = request.verbose,
                                    .reading = reading};
  // Each chunk is stored as it is cut and read back by the processor when its turn comes.
  const MeetingFeed feed = MeetingSession::importFeed(*files);
  const int status =
      runMeetingProcessor(start, settings, feed, chunkCount, signals.token(), lines, out);
  return signals.received() ? signals.exitStatus() : status;
}

}  // namespace nelva::host
