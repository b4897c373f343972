#include "MeetingHost.hpp"

#include <algorithm>
#include <charconv>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "HostOutput.hpp"
#include "InterruptSignals.hpp"
#include "MeetingRun.hpp"
#include "NelvaCore/Foundation/Date.hpp"
#include "NelvaCore/Foundation/Environment.hpp"
#include "NelvaCore/Foundation/UUID.hpp"
#include "NelvaCore/Meetings/Capture/ImportFiles.hpp"
#include "NelvaCore/Meetings/Records/ChunkStore.hpp"
#include "NelvaCore/Meetings/Records/MeetingRecord.hpp"

namespace nelva::host {

namespace {

namespace fs = std::filesystem;

using exitStatus::badInput;

}  // namespace

namespace {

NotesLanguageChoice notesLanguage(MeetingLanguage language) {
  switch (language) {
    case MeetingLanguage::english: return NotesLanguageChoice::english;
    case MeetingLanguage::bangla: return NotesLanguageChoice::bangla;
    case MeetingLanguage::banglish: return NotesLanguageChoice::banglish;
  }
  return NotesLanguageChoice::english;
}

// How many readers transcribe the chunks side by side: NELVA_MEETING_READERS when it is a whole
// number from 1 to 256, else the library's default (by cores and memory). Throws with the line the
// user sees for any other text.
MeetingProcessor::ReadingSettings readingSettings(const Environment& environment) {
  const auto found = environment.find("NELVA_MEETING_READERS");
  if (found == environment.end() || found->second.empty()) return {};
  std::size_t readers = 0;
  const std::string& text = found->second;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), readers);
  if (error != std::errc() || end != text.data() + text.size() || readers < 1 || readers > 256) {
    throw std::runtime_error("NELVA_MEETING_READERS must be a whole number from 1 to 256, not " +
                             text);
  }
  return {.readers = readers};
}

// Thrown out of the import's cutting when the user interrupts the meeting.
struct FeedStopped {};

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
    reading = readingSettings(processEnvironment());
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

  const MeetingRecord start{.id = makeUUID(),
                            .title = request.title.empty() ? "Meeting" : request.title,
                            .startedAt = Date::now(),
                            .source = MeetingSource::imported};
  const MeetingRunSettings settings{
      .language = request.language,
      .notesLanguage = request.notesLanguage.value_or(notesLanguage(request.language)),
      .title = request.title,
      .exports = request.exports,
      .out = request.out,
      .verbose = request.verbose,
      .reading = reading};
  // Each chunk is stored as it is cut and read back by the processor when its turn comes; one the
  // store refuses is handed over with its audio (the processor reports the failure).
  const MeetingFeed feed = [&files](MeetingProcessor& processor, ChunkStore& store,
                                    std::stop_token stop) {
    std::vector<std::int64_t> fed;
    try {
      files->cut([&](MeetingChunk chunk) {
        if (stop.stop_requested()) throw FeedStopped{};
        bool stored = true;
        try {
          store.write(chunk);
        } catch (const std::exception&) {
          stored = false;
        }
        processor.submit(chunk, stored);
        fed.push_back(chunk.index);
      });
    } catch (const FeedStopped&) {
      // What was handed on so far is the meeting's: a resume finishes it.
    }
    return fed;
  };
  const int status =
      runMeetingProcessor(start, settings, feed, chunkCount, signals.token(), lines, out);
  return signals.received() ? signals.exitStatus() : status;
}

}  // namespace nelva::host
