#include "PhoneMeetings.hpp"

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>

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
#include "NelvaCore/Offload/OffloadPiece.hpp"
#include "NelvaCore/Offload/OffloadUploads.hpp"
#include "PhoneHost.hpp"
#include "PlainWords.hpp"

namespace nelva::host {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using namespace exitStatus;

// How long the phone waits for the server to finish the meeting, and how often it asks.
constexpr auto finishTimeout = 10min;
constexpr auto askEvery = 500ms;

MeetingLanguage meetingLanguage(LanguageChoice choice) {
  switch (choice) {
    case LanguageChoice::english: return MeetingLanguage::english;
    case LanguageChoice::bangla: return MeetingLanguage::bangla;
    case LanguageChoice::auto_: return MeetingLanguage::banglish;
  }
  return MeetingLanguage::banglish;
}

std::vector<std::uint8_t> fileBytes(const fs::path& file) {
  const std::string text = [&file] {
    std::FILE* f = std::fopen(file.c_str(), "rb");
    if (!f) throw std::runtime_error("cannot read " + file.string());
    std::string bytes;
    char buffer[65536];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) bytes.append(buffer, n);
    std::fclose(f);
    return bytes;
  }();
  return {text.begin(), text.end()};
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
    OffloadMeetingOfferAnswer answer = client->offerMeeting(offer);
    if (answer.state.state == OffloadMeetingState::State::need) {
      const std::vector<OffloadChunkFile> have =
          answer.state.have.value_or(std::vector<OffloadChunkFile>{});
      std::vector<OffloadChunkFile> missing;
      for (const OffloadChunkFile& file : offer.files()) {
        if (std::ranges::find(have, file) == have.end()) missing.push_back(file);
      }
      sayTo(err,
            "sending " + counted(missing.size(), "chunk file") + " of meeting " + offer.id + " (" +
                formatMeetingTime(record.duration) + ")" +
                (have.empty() ? ""
                              : "; the server has " + counted(have.size(), "other") + " already"));
      std::size_t sent = 0;
      std::size_t bytes = 0;
      for (const OffloadChunkFile& file : missing) {
        const std::vector<std::uint8_t> content = fileBytes(store.url(file.index, file.track));
        for (const OffloadPiece& piece : OffloadPiece::split(content, offer.id, file)) {
          client->sendPiece(piece);
        }
        bytes += content.size();
        sayTo(err, "sent " + std::to_string(++sent) + " of " + std::to_string(missing.size()) +
                       " (" + std::to_string(bytes / 1024) + " KiB)");
      }
      answer.state = client->commitMeeting(offer.id);
    }
    if (answer.state.state == OffloadMeetingState::State::processing) {
      sayTo(err, "the server is reading the meeting; its transcript comes back when it is stored");
    }
    const auto until = std::chrono::steady_clock::now() + finishTimeout;
    while (answer.state.state == OffloadMeetingState::State::processing &&
           std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(askEvery);
      answer = client->offerMeeting(offer);
    }
    client->close();
    client.reset();
    endNetworkThreads();
    if (answer.state.state != OffloadMeetingState::State::done || !answer.result) {
      sayTo(err,
            "the server did not finish the meeting: " + std::string(toString(answer.state.state)) +
                (answer.state.message ? " (" + *answer.state.message + ")" : ""));
      return failed;
    }
    const auto finished = MeetingLibrary::decode(std::string_view(
        reinterpret_cast<const char*>(answer.result->data()), answer.result->size()));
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
    return failed;
  }
}

}  // namespace nelva::host
