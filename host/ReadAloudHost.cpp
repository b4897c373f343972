#include "ReadAloudHost.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "HostOutput.hpp"
#include "MeetingCommands.hpp"
#include "NelvaCore/Engines/BanglaStackPaths.hpp"
#include "NelvaCore/Engines/LargeModelGate.hpp"
#include "NelvaCore/Engines/OllamaTextModel.hpp"
#include "NelvaCore/Engines/SidecarProcess.hpp"
#include "NelvaCore/Foundation/AtomicFile.hpp"
#include "NelvaCore/Foundation/Deadline.hpp"
#include "NelvaCore/Foundation/Environment.hpp"
#include "NelvaCore/Foundation/NelvaError.hpp"
#include "NelvaCore/Foundation/UUID.hpp"
#include "NelvaCore/Meetings/Records/MeetingLibrary.hpp"
#include "NelvaCore/Platform/Speech/SystemVoice.hpp"
#include "NelvaCore/ReadAloud/BanglishToBangla.hpp"
#include "NelvaCore/ReadAloud/ChatterboxEngine.hpp"
#include "NelvaCore/ReadAloud/IndicSpeakEngine.hpp"
#include "NelvaCore/ReadAloud/ReadAloudLines.hpp"
#include "NelvaCore/ReadAloud/ReadAloudText.hpp"
#include "NelvaCore/ReadAloud/ReadAloudVoices.hpp"
#include "PlainWords.hpp"

namespace nelva::host {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using namespace exitStatus;

// The reading pieces: the first 120 characters cut into parts of at most 60, so that the first
// piece is short.
constexpr int frontChars = 120;
constexpr int frontLength = 60;
// How long one Banglish line may wait for the text model.
constexpr double secondsPerBanglishLine = 4.0;
// How long the whole job may take, and how often the voice is asked for finished pieces.
constexpr auto jobTimeout = 10min;
constexpr auto pollEvery = 100ms;

// Thrown with the line the user sees and the exit status.
struct ReadRefusal {
  std::string text;
  int status = badInput;
};

// A meeting's notes as sentences, or its transcript when it has no notes.
std::string meetingText(const std::string& text) {
  const auto id = canonicalUUID(text);
  if (!id) throw ReadRefusal{"not a meeting ID: " + text + " (nelva meetings lists them)"};
  if (!libraryExists()) throw ReadRefusal{noMeeting(*id)};
  const MeetingLibrary library;
  const auto record = library.load(*id);
  if (!record) throw ReadRefusal{noMeeting(*id)};
  std::string script = ReadAloudText::notes(*record, std::nullopt);
  if (!script.empty()) return script;
  for (const TranscriptLine& line : record->lines) {
    script += record->displayName(line.speaker) + ": " + line.text + "\n";
  }
  return script;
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

bool anyLineBanglish(std::string_view text) {
  for (std::string_view line : ReadAloudLines::splitAtEveryBreak(text)) {
    if (ReadAloudText::looksBanglish(line)) return true;
  }
  return false;
}

// One rendered piece joined to the job's audio, and its line on standard output: "piece 1: 31200
// samples: TEXT".
void appendPiece(std::vector<float>& joined, const std::vector<float>& piece, std::size_t index,
                 const std::string& text, std::FILE* out) {
  const std::string line = "piece " + std::to_string(index + 1) + ": " +
                           std::to_string(piece.size()) + " samples: " + text + "\n";
  std::fputs(line.c_str(), out);
  joined.insert(joined.end(), piece.begin(), piece.end());
}

// Every piece of the job in index order; throws when the job does not finish in time.
std::vector<float> renderAll(PieceVoice& voice, const std::vector<std::string>& pieces,
                             std::FILE* out) {
  std::map<int, std::vector<float>> done;
  const auto until = std::chrono::steady_clock::now() + jobTimeout;
  for (;;) {
    PiecePoll polled = voice.poll();
    for (VoicePiece& piece : polled.done) done[piece.index] = std::move(piece.samples);
    if (polled.left == 0) break;
    if (std::chrono::steady_clock::now() > until) {
      voice.cancel();
      throw ReadRefusal{"the voice did not finish within ten minutes", failed};
    }
    std::this_thread::sleep_for(pollEvery);
  }
  std::vector<float> joined;
  for (std::size_t index = 0; index < pieces.size(); ++index) {
    const auto piece = done.find(int(index));
    if (piece == done.end()) {
      throw ReadRefusal{"the voice did not render piece " + std::to_string(index + 1), failed};
    }
    appendPiece(joined, piece->second, index, pieces[index], out);
  }
  return joined;
}

using Spoken = SystemVoice::Spoken;

// Every piece in the system voice, in order, as renderAll shows them; throws when the whole job
// does not finish in time.
Spoken speakAll(const std::vector<std::string>& pieces, SystemVoice::Language language,
                std::FILE* out) {
  const Deadline until = deadlineAfter(std::chrono::duration<double>(jobTimeout).count());
  Spoken joined;
  for (std::size_t index = 0; index < pieces.size(); ++index) {
    const Spoken piece = SystemVoice::speak(pieces[index], language, until);
    joined.sampleRate = piece.sampleRate;
    appendPiece(joined.samples, piece.samples, index, pieces[index], out);
  }
  return joined;
}

// What a missing model means here, in words: the voice model's folder, the Python that runs the
// voice models, or the system voice's program.
std::string missingText(const NelvaError& error, const BanglaStackPaths& paths) {
  if (error.text() == SidecarProcess::pythonMissing) {
    return "the Python that runs the voice models is missing (looked for at " + paths.python + ")";
  }
  return error.text() + " is missing (nelva models says where it goes and where it comes from)";
}

void putLittleEndian(std::string& bytes, std::uint32_t value, int size) {
  for (int i = 0; i < size; ++i) bytes += char((value >> (8 * i)) & 0xFF);
}

}  // namespace

void writeWaveFile(const fs::path& file, std::span<const float> samples, std::uint32_t sampleRate) {
  const std::uint32_t dataBytes = std::uint32_t(samples.size() * 2);
  std::string bytes = "RIFF";
  putLittleEndian(bytes, 36 + dataBytes, 4);
  bytes += "WAVEfmt ";
  putLittleEndian(bytes, 16, 4);
  putLittleEndian(bytes, 1, 2);  // PCM
  putLittleEndian(bytes, 1, 2);  // mono
  putLittleEndian(bytes, sampleRate, 4);
  putLittleEndian(bytes, sampleRate * 2, 4);
  putLittleEndian(bytes, 2, 2);
  putLittleEndian(bytes, 16, 2);
  bytes += "data";
  putLittleEndian(bytes, dataBytes, 4);
  bytes.reserve(bytes.size() + dataBytes);
  for (const float sample : samples) {
    const float clipped = std::isfinite(sample) ? std::clamp(sample, -1.0f, 1.0f) : 0.0f;
    putLittleEndian(bytes, std::uint32_t(std::int16_t(std::lround(clipped * 32767.0f))), 2);
  }
  writeFileAtomically(file, bytes);
}

int readAloud(const ReadRequest& request, std::FILE* out, std::FILE* err) {
  try {
    std::string text = textToRead(request);
    const bool english = request.language ? *request.language == ReadLanguage::english
                                          : ReadAloudText::isEnglish(text);
    std::optional<EnglishVoice> englishVoice = EnglishVoice::mac;
    std::optional<ReadAloudVoice> banglaVoice = ReadAloudVoice::mac;
    if (!request.voice.empty()) {
      englishVoice = parseEnum<EnglishVoice>(request.voice);
      banglaVoice = parseEnum<ReadAloudVoice>(request.voice);
      if (english ? !englishVoice : !banglaVoice) {
        throw ReadRefusal{
            "no " + std::string(english ? "English" : "Bangla") + " voice \"" + request.voice +
            "\": " + (english ? "maya, james, olivia or mac" : "rani, arif, nila or mac")};
      }
    }

    const BanglaStackPaths paths = BanglaStackPaths::fromEnvironment(processEnvironment());
    if (!english) {
      if (anyLineBanglish(text)) {
        sayTo(err, "writing the Banglish lines in Bangla script with " + paths.ollamaModel);
        text =
            BanglishToBangla(std::make_shared<OllamaTextModel>(paths.ollamaURL, paths.ollamaModel))
                .convert(text, secondsPerBanglishLine);
      }
      text = ReadAloudText::forVoice(text);
    }
    const std::vector<std::string> pieces =
        ReadAloudText::readingPieces(text, frontChars, frontLength);
    if (pieces.empty()) throw ReadRefusal{"nothing to read"};
    const SystemVoice::Language systemLanguage =
        english ? SystemVoice::Language::english : SystemVoice::Language::bangla;
    const bool systemVoice =
        english ? *englishVoice == EnglishVoice::mac : *banglaVoice == ReadAloudVoice::mac;

    std::vector<float> samples;
    double sampleRate = 0;
    std::optional<std::string> modelMissing;
    if (!systemVoice) {
      const std::string voice =
          english ? "English voice " + title(*englishVoice) : "Bangla voice " + title(*banglaVoice);
      sayTo(err, "reading " + counted(pieces.size(), "piece") + " with the " + voice);
      try {
        if (english) {
          ChatterboxEngine engine(paths);
          engine.begin(pieces, *englishVoice);
          samples = renderAll(engine, pieces, out);
          sampleRate = ChatterboxEngine::sampleRate;
          engine.shutdown();
        } else {
          IndicSpeakEngine engine(paths, LargeModelGate::shared());
          engine.begin(pieces, *banglaVoice);
          samples = renderAll(engine, pieces, out);
          sampleRate = IndicSpeakEngine::sampleRate;
          engine.shutdown();
        }
      } catch (const NelvaError& error) {
        if (error.kind() != NelvaError::Kind::modelMissing) throw;
        modelMissing = missingText(error, paths);
      }
    }
    if (systemVoice || modelMissing) {
      const std::string voice = "the system voice, " + SystemVoice::name(systemLanguage);
      sayTo(err, modelMissing ? *modelMissing + ": reading with " + voice + " instead"
                              : "reading " + counted(pieces.size(), "piece") + " with " + voice);
      const Spoken spoken = speakAll(pieces, systemLanguage, out);
      samples = spoken.samples;
      sampleRate = spoken.sampleRate;
    }
    writeWaveFile(request.out, samples, std::uint32_t(sampleRate));
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.1f", double(samples.size()) / sampleRate);
    std::fputs(("read: " + request.out.string() + " (" + counted(pieces.size(), "piece") + ", " +
                seconds + " s)\n")
                   .c_str(),
               out);
    std::fflush(out);
    return succeeded;
  } catch (const ReadRefusal& refusal) {
    sayTo(err, refusal.text);
    return refusal.status;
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
