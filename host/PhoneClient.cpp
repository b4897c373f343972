#include "PhoneClient.hpp"

#include <algorithm>
#include <chrono>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "HostInputs.hpp"
#include "HostOutput.hpp"
#include "NelvaCore/Dictation/AudioCapture.hpp"
#include "NelvaCore/Foundation/Date.hpp"
#include "NelvaCore/Foundation/OwnedTask.hpp"
#include "NelvaCore/Foundation/TemporaryFolder.hpp"
#include "NelvaCore/Foundation/UUID.hpp"
#include "NelvaCore/Meetings/Capture/ImportFiles.hpp"
#include "NelvaCore/Meetings/Records/ChunkStore.hpp"
#include "NelvaCore/Meetings/Records/MeetingLibrary.hpp"
#include "NelvaCore/Meetings/Records/MeetingTime.hpp"
#include "NelvaCore/Offload/OffloadDictation.hpp"
#include "NelvaCore/Offload/OffloadDiscovery.hpp"
#include "NelvaCore/Offload/OffloadMeetingUpload.hpp"
#include "NelvaCore/Offload/OffloadUploads.hpp"
#include "NelvaCore/Platform/FileAudioBackend.hpp"
#include "PhoneNetwork.hpp"
#include "PlainWords.hpp"

namespace nelva::host {

namespace {

using namespace std::chrono_literals;
using namespace exitStatus;

// How long the phone looks for the server's advertisement before it takes the link's address.
constexpr auto discoveryTimeout = 3s;
constexpr auto openTimeout = 10s;
// How long the phone waits for the final after its last sample.
constexpr auto finalTimeout = 60s;

}  // namespace

std::shared_ptr<OffloadClient> connectAsPhone(const OffloadPairing& pairing, std::FILE* err) {
  const auto found = OffloadDiscovery::find(pairing, discoveryTimeout);
  if (!found) {
    sayTo(err, "cannot find " + pairing.macName +
                   ": it is not advertised here and the link holds no address");
    return nullptr;
  }
  sayTo(err, "found " + pairing.macName + " at " + found->endpoint.description() + " (" +
                 found->via + ")");
  auto client = OffloadClient::make(found->endpoint, pairing);
  const OffloadWelcome welcome =
      client->connect("nelva phone on " + machineName(), "0.1", openTimeout);
  sayTo(err, "connected to " + welcome.macName + " over " + client->tlsDescription() + " in " +
                 std::to_string(int(client->connectMs())) + " ms");
  return client;
}

std::optional<OffloadPairing> readPairing(const LinkSource& source, std::FILE* err) {
  std::string link;
  try {
    link = readPairingLink(source);
  } catch (const std::exception& error) {
    sayTo(err, error.what());
    return std::nullopt;
  }
  auto pairing = OffloadPairing::fromPairingURL(link);
  if (!pairing)
    sayTo(err, "not a pairing link (nelva-pair://v1?...): " + link.substr(0, 20) + "...");
  return pairing;
}

int dictateAsPhone(const PhoneDictateRequest& request, std::FILE* out, std::FILE* err) {
  const auto pairing = readPairing(request.link, err);
  if (!pairing) return badInput;
  std::shared_ptr<FileAudioBackend> file;
  std::optional<MeetingImport::ConvertedAudio> converted;
  try {
    file = MeetingImport::playableFile(request.file, converted);
  } catch (const std::exception& error) {
    sayTo(err, error.what());
    return badInput;
  }

  try {
    auto client = connectAsPhone(*pairing, err);
    if (!client) return failed;

    auto dictation = client->startDictation(std::string(toString(request.language)));
    OwnedTask partials([dictation, err](std::stop_token stop) {
      while (auto partial = dictation->partials().next(stop)) sayTo(err, "… " + partial->text);
    });
    auto capture = AudioCapture::make(60, {.backend = file});
    capture->onSamples = [dictation](const std::vector<float>& samples) {
      dictation->append(samples);
    };
    capture->start();
    const double seconds = double(file->totalFrames()) / std::max(file->format().sampleRate, 1.0);
    file->waitUntilFinished(std::chrono::milliseconds(std::int64_t(seconds * 1000) + 30'000));
    capture->stop();

    const auto [final, timing] = dictation->stop(finalTimeout);
    partials.join();
    const bool gotText = !final.text.empty();
    if (gotText) std::fputs((final.text + "\n").c_str(), out);
    if (request.report) std::fputs((JsonFields::compact(Json(timing)) + "\n").c_str(), out);
    std::fflush(out);
    sayTo(err, "the server finished in " + std::to_string(int(timing.macFinishMs)) + " ms; " +
                   std::to_string(timing.bytesSent) + " bytes sent, " +
                   std::to_string(timing.bytesReceived) + " received");
    client->close();
    // Every owner of the connection lets go (the capture's handler holds the dictation, which
    // holds the client) before its threads are waited for.
    capture.reset();
    dictation.reset();
    client.reset();
    endNetworkThreads();
    return gotText ? succeeded : failed;
  } catch (const std::exception& error) {
    sayTo(err, "phone dictation: " + plainError(error));
    // The connection that failed still has its threads ending: they must not outlive main().
    endNetworkThreads();
    return failed;
  }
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
