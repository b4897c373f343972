#include "ReadAloudHost.hpp"

#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "HostOutput.hpp"
#include "MeetingCommands.hpp"
#include "NelvaCore/Engines/BanglaStackPaths.hpp"
#include "NelvaCore/Engines/SidecarProcess.hpp"
#include "NelvaCore/Foundation/AtomicFile.hpp"
#include "NelvaCore/Foundation/Environment.hpp"
#include "NelvaCore/Foundation/NelvaError.hpp"
#include "NelvaCore/Foundation/UUID.hpp"
#include "NelvaCore/Meetings/Records/MeetingLibrary.hpp"
#include "NelvaCore/ReadAloud/ReadAloudSession.hpp"
#include "PlainWords.hpp"

namespace nelva::host {

namespace {

using namespace exitStatus;

// Thrown with the line the user sees and the exit status.
struct ReadRefusal {
  std::string text;
  int status = badInput;
};

std::string meetingText(const std::string& text) {
  const auto id = canonicalUUID(text);
  if (!id) throw ReadRefusal{"not a meeting ID: " + text + " (nelva meetings lists them)"};
  if (!libraryExists()) throw ReadRefusal{noMeeting(*id)};
  const MeetingLibrary library;
  const auto record = library.load(*id);
  if (!record) throw ReadRefusal{noMeeting(*id)};
  return ReadAloudSession::meetingScript(*record);
}

std::string textToRead(const ReadRequest& request) {
  if (!request.meeting.empty()) return meetingText(request.meeting);
  if (!request.file.empty()) {
    try {
      return readWholeFile(request.file);
    } catch (const std::exception& error) {
      throw ReadRefusal{"cannot read " + request.file.string() + ": " + error.what()};
    }
  }
  return request.text;
}

// What a missing model means here, in words: the voice model's folder, the Python that runs the
// voice models, or the system voice's program.
std::string missingText(const NelvaError& error, const BanglaStackPaths& paths) {
  if (error.text() == SidecarProcess::pythonMissing) {
    return "the Python that runs the voice models is missing (looked for at " + paths.python + ")";
  }
  return error.text() + " is missing (nelva models says where it goes and where it comes from)";
}

std::string failureText(const ReadAloudSession::Failure& failure) {
  switch (failure.kind()) {
    case ReadAloudSession::Failure::Kind::timedOut:
      return "the voice did not finish within ten minutes";
    case ReadAloudSession::Failure::Kind::pieceMissing:
      return "the voice did not render piece " + std::to_string(failure.piece() + 1);
  }
  return failure.what();
}

}  // namespace

int readAloud(const ReadRequest& request, std::FILE* out, std::FILE* err) {
  try {
    const std::string text = textToRead(request);
    const bool english = ReadAloudSession::readsEnglish(
        text, request.language ? std::optional<bool>(*request.language == ReadLanguage::english)
                               : std::nullopt);
    const auto voice = ReadAloudSession::chooseVoice(english, request.voice);
    if (!voice) {
      throw ReadRefusal{
          "no " + std::string(english ? "English" : "Bangla") + " voice \"" + request.voice +
          "\": " + (english ? "maya, james, olivia or mac" : "rani, arif, nila or mac")};
    }

    const BanglaStackPaths paths = BanglaStackPaths::fromEnvironment(processEnvironment());
    const ReadAloudSession::Settings settings;
    const ReadAloudSession::Events events{
        .writingBanglish =
            [err](const std::string& model) {
              sayTo(err, "writing the Banglish lines in Bangla script with " + model);
            },
        .readingWithModel =
            [&](std::size_t pieces) {
              sayTo(err, "reading " + counted(pieces, "piece") + " with the " +
                             (english ? "English voice " : "Bangla voice ") + voice->title());
            },
        .readingWithSystemVoice =
            [&](std::size_t pieces, const NelvaError* missing) {
              const std::string system =
                  "the system voice, " + SystemVoice::name(voice->systemLanguage());
              sayTo(err,
                    missing ? missingText(*missing, paths) + ": reading with " + system + " instead"
                            : "reading " + counted(pieces, "piece") + " with " + system);
            },
        .piece =
            [out](std::size_t index, const std::vector<float>& samples, const std::string& text) {
              const std::string line = "piece " + std::to_string(index + 1) + ": " +
                                       std::to_string(samples.size()) + " samples: " + text + "\n";
              std::fputs(line.c_str(), out);
            }};
    const std::vector<std::string> pieces =
        ReadAloudSession::readingPieces(text, english, paths, settings, events);
    if (pieces.empty()) throw ReadRefusal{"nothing to read"};
    const ReadAloudSession::Reading reading =
        ReadAloudSession::read(pieces, *voice, paths, settings, events);
    ReadAloudSession::writeWaveFile(request.out, reading.samples,
                                    std::uint32_t(reading.sampleRate));
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.1f",
                  double(reading.samples.size()) / reading.sampleRate);
    std::fputs(("read: " + request.out.string() + " (" + counted(pieces.size(), "piece") + ", " +
                seconds + " s)\n")
                   .c_str(),
               out);
    std::fflush(out);
    return succeeded;
  } catch (const ReadRefusal& refusal) {
    sayTo(err, refusal.text);
    return refusal.status;
  } catch (const ReadAloudSession::Failure& failure) {
    sayTo(err, failureText(failure));
    return failed;
  } catch (const NelvaError& error) {
    if (error.kind() == NelvaError::Kind::modelMissing) {
      sayTo(err, "the voice cannot read: " +
                     missingText(error, BanglaStackPaths::fromEnvironment(processEnvironment())));
    } else {
      sayTo(err, "the voice cannot read: " + plainError(error));
    }
    return failed;
  } catch (const std::exception& error) {
    sayTo(err, std::string("the voice cannot read: ") + error.what());
    return failed;
  }
}

}  // namespace nelva::host
