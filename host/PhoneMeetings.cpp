#include "PhoneMeetings.hpp"

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <filesystem>
#include <string>
#include <system_error>

#include "HostOutput.hpp"
#include "MeetingCommands.hpp"
#include "MeetingHost.hpp"
#include "MeetingRun.hpp"
#include "NelvaCore/Foundation/Date.hpp"
#include "NelvaCore/Foundation/TemporaryFolder.hpp"
#include "NelvaCore/Foundation/UUID.hpp"
#include "NelvaCore/Meetings/Capture/ImportFiles.hpp"
#include "NelvaCore/Meetings/Records/ChunkStore.hpp"
#include "NelvaCore/Meetings/Records/MeetingLibrary.hpp"
#include "NelvaCore/Meetings/Records/MeetingTime.hpp"
#include "NelvaCore/Offload/OffloadMeetingUpload.hpp"
#include "NelvaCore/Offload/OffloadUploads.hpp"
#include "PhoneHost.hpp"
#include "PlainWords.hpp"

namespace nelva::host {

namespace {

using namespace exitStatus;

MeetingLanguage meetingLanguage(LanguageChoice choice) {
  switch (choice) {
    case LanguageChoice::english: return MeetingLanguage::english;
    case LanguageChoice::bangla: return MeetingLanguage::bangla;
    case LanguageChoice::auto_: return MeetingLanguage::banglish;
  }
  return MeetingLanguage::banglish;
}

}  // namespace

PhoneMeetingWorker::PhoneMeetingWorker(std::FILE* out, std::FILE* err)
    : out_(out), err_(err), thread_([this](std::stop_token stop) {
        while (auto job = jobs_.next(stop)) {
          ProgressLines lines(err_);
          lines.say("finishing the meeting " + job->id + " from the phone");
          // The phone is told the meeting is done once this returns: the shared pool's work
          // ends on its own while the server goes on.
          const MeetingRunSettings settings{.language = meetingLanguage(job->choice),
                                            .notesLanguage = NotesLanguageChoice::sameAsMeeting,
                                            .drainSharedTasks = false};
          finishStoredMeeting(job->id, settings, stop, lines, out_);
          const std::lock_guard lock(mutex_);
          std::erase(busy_, job->id);
        }
      }) {}

PhoneMeetingWorker::~PhoneMeetingWorker() { stop(); }

void PhoneMeetingWorker::process(const std::string& id, LanguageChoice choice) {
  {
    const std::lock_guard lock(mutex_);
    busy_.push_back(id);
  }
  jobs_.yield(Job{id, choice});
}

bool PhoneMeetingWorker::isBusy(const std::string& id) const {
  const std::lock_guard lock(mutex_);
  return std::ranges::find(busy_, id) != busy_.end();
}

void PhoneMeetingWorker::stop() {
  jobs_.finish();
  thread_.requestStop();
  thread_.join();
}

int uploadAsPhone(const PhoneUploadRequest& request, std::FILE* out, std::FILE* err) {
  const auto pairing = readPairing(request.link, err);
  if (!pairing) return badInput;
  std::vector<MeetingChunk> chunks;
  try {
    MeetingImport::ImportFiles(request.files).cut([&chunks](MeetingChunk chunk) {
      chunks.push_back(std::move(chunk));
    });
  } catch (const std::exception& error) {
    sayTo(err, error.what());
    return badInput;
  }
  if (chunks.empty()) {
    sayTo(err, "no audio in " + request.files.front().string());
    return badInput;
  }

  try {
    // The chunk files as the phone's recorder leaves them.
    const TemporaryFolder scratch("nelva-phone");
    ChunkStore store(scratch.path());
    MeetingRecord record{.id = makeUUID(),
                         .title = request.files.size() == 2 ? "Call" : "Meeting",
                         .startedAt = Date::now(),
                         .source = MeetingSource::recorded,
                         .status = MeetingStatus::writingNotes};
    for (const MeetingChunk& chunk : chunks) {
      store.write(chunk);
      record.duration = std::max(record.duration, chunk.end());
    }
    record.tracks = request.files.size() == 2
                        ? std::vector<MeetingTrack>{MeetingTrack::me, MeetingTrack::them}
                        : std::vector<MeetingTrack>{MeetingTrack::them};
    const OffloadMeetingOffer offer = OffloadMeetingOffer::fromRecord(
        record, store.chunks(), std::string(toString(request.language)));

    auto client = connectAsPhone(*pairing, err);
    if (!client) return failed;
    const OffloadMeetingUpload::Events events{
        .sending =
            [&](std::size_t missing, std::size_t have) {
              sayTo(
                  err,
                  "sending " + counted(missing, "chunk file") + " of meeting " + offer.id + " (" +
                      formatMeetingTime(record.duration) + ")" +
                      (have == 0 ? "" : "; the server has " + counted(have, "other") + " already"));
            },
        .sent =
            [err](std::size_t sent, std::size_t missing, std::size_t bytes) {
              sayTo(err, "sent " + std::to_string(sent) + " of " + std::to_string(missing) + " (" +
                             std::to_string(bytes / 1024) + " KiB)");
            },
        .processing =
            [err] {
              sayTo(err,
                    "the server is reading the meeting; its transcript comes back when it is "
                    "stored");
            }};
    const OffloadMeetingOfferAnswer answer =
        OffloadMeetingUpload::upload(*client, offer, store, events);
    client->close();
    client.reset();
    endNetworkThreads();
    if (answer.state.state != OffloadMeetingState::State::done || !answer.result) {
      sayTo(err,
            "the server did not finish the meeting: " + std::string(toString(answer.state.state)) +
                (answer.state.message ? " (" + *answer.state.message + ")" : ""));
      return failed;
    }
    const auto finished = OffloadMeetingUpload::finishedRecord(answer);
    if (!finished) {
      sayTo(err, "the server's record of the meeting cannot be read");
      return failed;
    }
    for (const TranscriptLine& line : finished->lines) {
      const std::string text = "[" + formatMeetingTime(line.start) + "] " +
                               finished->displayName(line.speaker) + ": " + line.text + "\n";
      std::fputs(text.c_str(), out);
    }
    std::fputs(("meeting: " + finished->id + "\n").c_str(), out);
    std::fflush(out);
    return succeeded;
  } catch (const std::exception& error) {
    sayTo(err, "phone upload: " + plainError(error));
    // The connection that failed still has its threads ending: they must not outlive main().
    endNetworkThreads();
    return failed;
  }
}

}  // namespace nelva::host
