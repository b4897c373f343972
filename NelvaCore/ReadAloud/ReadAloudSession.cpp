/*
 * Carries a text from its language and voice to joined samples and a WAVE file. readingPieces
 * prepares the text, and read takes the pieces either to a model engine, whose background job
 * renderPieces polls to its end, or to the system voice, which speaks them one after another. Both
 * routes append through joinPiece, so the piece events and the sample order agree. The functions
 * keep nothing between calls: the caller hands the pieces and the voice from one step to the next.
 */
#include "NelvaCore/ReadAloud/ReadAloudSession.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <thread>
#include <utility>

#include "NelvaCore/Engines/LargeModelGate.hpp"
#include "NelvaCore/Engines/OllamaTextModel.hpp"
#include "NelvaCore/Foundation/AtomicFile.hpp"
#include "NelvaCore/Foundation/Deadline.hpp"
#include "NelvaCore/ReadAloud/BanglishToBangla.hpp"
#include "NelvaCore/ReadAloud/ChatterboxEngine.hpp"
#include "NelvaCore/ReadAloud/IndicSpeakEngine.hpp"
#include "NelvaCore/ReadAloud/ReadAloudLines.hpp"
#include "NelvaCore/ReadAloud/ReadAloudText.hpp"

namespace nelva::ReadAloudSession {

namespace {

bool anyLineBanglish(std::string_view text) {
  // Judged line by line, so that a single Banglish line in a longer Bangla text is enough.
  for (std::string_view line : ReadAloudLines::splitAtEveryBreak(text)) {
    if (ReadAloudText::looksBanglish(line)) return true;
  }
  return false;
}

void joinPiece(std::vector<float>& joined, const std::vector<float>& piece, std::size_t index,
               const std::vector<std::string>& pieces, const Events& events) {
  // Tested first because calling an empty std::function throws.
  if (events.piece) events.piece(index, piece, pieces[index]);
  joined.insert(joined.end(), piece.begin(), piece.end());
}

// The two branches differ in engine and voice type but keep one order: begin, render to the end,
// shut down. The engine is local, so a reading starts and ends its own.
Reading readWithModel(const std::vector<std::string>& pieces, const Voice& voice,
                      const BanglaStackPaths& paths, const Settings& settings,
                      const Events& events) {
  Reading reading;
  if (voice.english) {
    ChatterboxEngine engine(paths);
    engine.begin(pieces, voice.englishVoice);
    reading.samples = renderPieces(engine, pieces, settings, events);
    reading.sampleRate = ChatterboxEngine::sampleRate;
    engine.shutdown();
  } else {
    IndicSpeakEngine engine(paths, LargeModelGate::shared());
    engine.begin(pieces, voice.banglaVoice);
    reading.samples = renderPieces(engine, pieces, settings, events);
    reading.sampleRate = IndicSpeakEngine::sampleRate;
    engine.shutdown();
  }
  return reading;
}

void putLittleEndian(std::string& bytes, std::uint32_t value, int size) {
  // Lowest byte first: 0x1234 with size 2 is written as 34 12. Bits above `size` bytes are
  // dropped.
  for (int i = 0; i < size; ++i) bytes += char((value >> (8 * i)) & 0xFF);
}

}  // namespace

std::vector<float> renderPieces(PieceVoice& voice, const std::vector<std::string>& pieces,
                                const Settings& settings, const Events& events) {
  // Keyed by index because the pieces may arrive out of order and over several polls; a repeated
  // index replaces the earlier samples.
  std::map<int, std::vector<float>> done;
  // The steady clock keeps the limit right when the system time is changed.
  const auto until = std::chrono::steady_clock::now() +
                     std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                         std::chrono::duration<double>(settings.jobSeconds));
  for (;;) {
    PiecePoll polled = voice.poll();
    for (VoicePiece& piece : polled.done) done[piece.index] = std::move(piece.samples);
    // Tested before the time limit, so a job whose last pieces come with this poll succeeds even
    // when it is late.
    if (polled.left == 0) break;
    if (std::chrono::steady_clock::now() > until) {
      voice.cancel();
      // For a timeout the number carried is the count of pieces received so far.
      throw Failure(Failure::Kind::timedOut, done.size());
    }
    std::this_thread::sleep_for(settings.pollEvery);
  }
  std::vector<float> joined;
  for (std::size_t index = 0; index < pieces.size(); ++index) {
    const auto piece = done.find(int(index));
    // Found while joining, so the pieces before the gap have already gone to events.piece. With 0
    // and 2 present out of three, piece 0 is passed on and then index 1 is thrown.
    if (piece == done.end()) throw Failure(Failure::Kind::pieceMissing, index);
    joinPiece(joined, piece->second, index, pieces, events);
  }
  return joined;
}

bool Voice::isSystemVoice() const {
  return english ? englishVoice == EnglishVoice::mac : banglaVoice == ReadAloudVoice::mac;
}

SystemVoice::Language Voice::systemLanguage() const {
  return english ? SystemVoice::Language::english : SystemVoice::Language::bangla;
}

std::string Voice::title() const {
  return english ? nelva::title(englishVoice) : nelva::title(banglaVoice);
}

bool readsEnglish(std::string_view text, std::optional<bool> englishAsked) {
  return englishAsked ? *englishAsked : ReadAloudText::isEnglish(text);
}

std::optional<Voice> chooseVoice(bool english, std::string_view name) {
  Voice voice{.english = english};
  // Both voice fields start as `mac`, so the untouched default is the system voice in either
  // language.
  if (name.empty()) return voice;
  if (english) {
    // Parsed against the enum of the chosen language alone, so a name known just to the other
    // language gives none.
    const auto named = parseEnum<EnglishVoice>(name);
    if (!named) return std::nullopt;
    voice.englishVoice = *named;
  } else {
    const auto named = parseEnum<ReadAloudVoice>(name);
    if (!named) return std::nullopt;
    voice.banglaVoice = *named;
  }
  return voice;
}

std::string meetingScript(const MeetingRecord& record) {
  std::string script = ReadAloudText::notes(record, std::nullopt);
  if (!script.empty()) return script;
  for (const TranscriptLine& line : record.lines) {
    script += record.displayName(line.speaker) + ": " + line.text + "\n";
  }
  return script;
}

std::vector<std::string> readingPieces(std::string text, bool english,
                                       const BanglaStackPaths& paths, const Settings& settings,
                                       const Events& events) {
  if (!english) {
    if (anyLineBanglish(text)) {
      // The text model is built and the event sent just when a Banglish line was found.
      if (events.writingBanglish) events.writingBanglish(paths.ollamaModel);
      text = BanglishToBangla(std::make_shared<OllamaTextModel>(paths.ollamaURL, paths.ollamaModel))
                 .convert(text, settings.secondsPerBanglishLine);
    }
    // Runs after the conversion, so that digits in the rewritten lines are spelled out too.
    text = ReadAloudText::forVoice(text);
  }
  return ReadAloudText::readingPieces(text, settings.frontChars, settings.frontLength);
}

Failure::Failure(Kind kind, std::size_t piece)
    : std::runtime_error(kind == Kind::timedOut
                             ? "the voice did not finish in time"
                             : "the voice did not render piece " + std::to_string(piece + 1)),
      kind_(kind),
      piece_(piece) {}

Reading read(const std::vector<std::string>& pieces, const Voice& voice,
             const BanglaStackPaths& paths, const Settings& settings, const Events& events) {
  std::optional<NelvaError> modelMissing;
  if (!voice.isSystemVoice()) {
    if (events.readingWithModel) events.readingWithModel(pieces.size());
    try {
      return readWithModel(pieces, voice, paths, settings, events);
    } catch (const NelvaError& error) {
      // A missing model alone leads to the system voice. A Failure is not a NelvaError, so a
      // timeout or a missing piece passes this handler by.
      if (error.kind() != NelvaError::Kind::modelMissing) throw;
      modelMissing = error;
    }
  }
  if (events.readingWithSystemVoice) {
    events.readingWithSystemVoice(pieces.size(), modelMissing ? &*modelMissing : nullptr);
  }
  // Starts afresh after a failed model attempt and is shared by all the pieces, not granted to
  // each.
  const Deadline until = deadlineAfter(settings.jobSeconds);
  Reading reading{.modelMissing = modelMissing};
  for (std::size_t index = 0; index < pieces.size(); ++index) {
    const SystemVoice::Spoken piece =
        SystemVoice::speak(pieces[index], voice.systemLanguage(), until);
    // The last piece's rate stands for the whole reading; with no pieces it stays 0.
    reading.sampleRate = piece.sampleRate;
    joinPiece(reading.samples, piece.samples, index, pieces, events);
  }
  return reading;
}

void writeWaveFile(const std::filesystem::path& file, std::span<const float> samples,
                   std::uint32_t sampleRate) {
  const std::uint32_t dataBytes = std::uint32_t(samples.size() * 2);
  std::string bytes = "RIFF";
  // The RIFF size leaves out its own first 8 bytes: 4 for "WAVE", 24 for the format chunk and 8
  // for the data header make 36. 1000 samples give 2000 data bytes, a size of 2036 and a file of
  // 2044 bytes.
  putLittleEndian(bytes, 36 + dataBytes, 4);
  bytes += "WAVEfmt ";
  putLittleEndian(bytes, 16, 4);
  putLittleEndian(bytes, 1, 2);  // PCM
  putLittleEndian(bytes, 1, 2);  // mono
  putLittleEndian(bytes, sampleRate, 4);
  // Bytes per second at 2 bytes a sample: a rate of 24000 gives 48000. The next two fields are the
  // bytes per frame and the bits per sample.
  putLittleEndian(bytes, sampleRate * 2, 4);
  putLittleEndian(bytes, 2, 2);
  putLittleEndian(bytes, 16, 2);
  bytes += "data";
  putLittleEndian(bytes, dataBytes, 4);
  bytes.reserve(bytes.size() + dataBytes);
  for (const float sample : samples) {
    // Finiteness is tested first because a NaN would pass through clamp unchanged and has no
    // meaningful rounding.
    const float clipped = std::isfinite(sample) ? std::clamp(sample, -1.0f, 1.0f) : 0.0f;
    // Full scale is symmetric: 1.0 gives 32767 and -1.0 gives -32767. Negative values keep their
    // two's complement in the low 16 bits, so -1 is written as FF FF.
    putLittleEndian(bytes, std::uint32_t(std::int16_t(std::lround(clipped * 32767.0f))), 2);
  }
  writeFileAtomically(file, bytes);
}

}  // namespace nelva::ReadAloudSession
