#pragma once

// One text read aloud from start to end, as a host offers it: the language as asked or as the
// text reads; the voice by its name (none: the system voice); for a Bangla voice the Banglish
// lines first written in Bangla script by the local text model (left as they are when it does not
// answer) and digits spelled for the voice; the text cut into reading pieces (the opening finer);
// the pieces rendered by the voice model in its sidecar and joined in their order, or spoken by
// the system voice (flite, espeak-ng) when that voice was chosen or the model is missing. The
// result is mono samples at the voice's rate, which writeWaveFile keeps as a 16-bit WAVE file.
//
//   auto voice = ReadAloudSession::chooseVoice(english, "maya");          // none: no such voice
//   auto pieces = ReadAloudSession::readingPieces(text, english, paths, {}, events);
//   ReadAloudSession::Reading read = ReadAloudSession::read(pieces, *voice, paths, {}, events);
//   ReadAloudSession::writeWaveFile(out, read.samples, std::uint32_t(read.sampleRate));
//
// Thread contract: no shared state; every call runs on the calling thread. readingPieces blocks
// on the text model (at most secondsPerBanglishLine per Banglish line), read on the voice's
// sidecar or program (at most jobSeconds in all); the events come from the calling thread.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "NelvaCore/Engines/BanglaStackPaths.hpp"
#include "NelvaCore/Foundation/NelvaError.hpp"
#include "NelvaCore/Meetings/Records/MeetingRecord.hpp"
#include "NelvaCore/Platform/Speech/SystemVoice.hpp"
#include "NelvaCore/ReadAloud/PieceVoice.hpp"
#include "NelvaCore/ReadAloud/ReadAloudVoices.hpp"

namespace nelva::ReadAloudSession {

struct Settings {
  // The reading pieces: the first frontChars characters cut into parts of at most frontLength,
  // so that the first piece is short.
  int frontChars = 120;
  int frontLength = 60;
  double secondsPerBanglishLine = 4.0;  // how long one Banglish line may wait for the text model
  double jobSeconds = 600;              // how long the whole reading may take
  std::chrono::milliseconds pollEvery{100};  // how often a voice model is asked for pieces
};

// The voice of one language: a named voice of its model, or the system voice (`mac`).
struct Voice {
  bool english = true;
  EnglishVoice englishVoice = EnglishVoice::mac;     // when english
  ReadAloudVoice banglaVoice = ReadAloudVoice::mac;  // when not

  bool isSystemVoice() const;
  SystemVoice::Language systemLanguage() const;
  // The voice's own title: "Maya", "Rani", "Mac voice".
  std::string title() const;

  bool operator==(const Voice&) const = default;
};

// Whether the text is read as English: the language asked for, else as the text reads.
bool readsEnglish(std::string_view text, std::optional<bool> englishAsked);

// The voice of that language with the name (the voice's text, "maya", "rani", "mac"); an empty
// name is the system voice; none when the name is no voice of the language.
std::optional<Voice> chooseVoice(bool english, std::string_view name);

// What a meeting is read as: its notes as sentences, else its transcript, one "Name: text" line
// per transcript line.
std::string meetingScript(const MeetingRecord& record);

// What the caller shows; every member may be empty.
struct Events {
  // Before the Banglish lines go to the text model.
  std::function<void(const std::string& textModel)> writingBanglish;
  // Before the voice model renders the pieces.
  std::function<void(std::size_t pieces)> readingWithModel;
  // Before the system voice speaks them; `missing` is why the model voice could not (its
  // modelMissing error), null when the system voice was chosen.
  std::function<void(std::size_t pieces, const NelvaError* missing)> readingWithSystemVoice;
  // Each piece as it is joined, in order.
  std::function<void(std::size_t index, const std::vector<float>& samples, const std::string& text)>
      piece;
};

// The pieces the voice reads: for Bangla (english false) with the Banglish lines in Bangla script
// (the text model of `paths`) and digits spelled out. Empty when there is nothing to read.
std::vector<std::string> readingPieces(std::string text, bool english,
                                       const BanglaStackPaths& paths, const Settings& settings,
                                       const Events& events);

// A reading that could not finish.
class Failure : public std::runtime_error {
 public:
  enum class Kind {
    timedOut,      // the voice was still rendering after jobSeconds (the job is cancelled)
    pieceMissing,  // the voice model ended its job without this piece
  };
  Failure(Kind kind, std::size_t piece);
  Kind kind() const { return kind_; }
  std::size_t piece() const { return piece_; }  // the missing piece's index

 private:
  Kind kind_;
  std::size_t piece_;
};

// A voice model's job to its end: polls the voice (every pollEvery) until no piece is left, then
// joins the pieces in index order, passing each to events.piece. Throws Failure when the job is
// still going after jobSeconds (the voice's job is cancelled) or ended without a piece.
std::vector<float> renderPieces(PieceVoice& voice, const std::vector<std::string>& pieces,
                                const Settings& settings, const Events& events);

struct Reading {
  std::vector<float> samples;  // mono, every piece in order
  double sampleRate = 0;
  // Why the model voice did not read it (the system voice did), when it was missing.
  std::optional<NelvaError> modelMissing;
};

// Reads the pieces with the voice, falling back to the system voice when the voice model (its
// folder or its Python) is missing. Throws Failure, what the voice throws otherwise, and the
// system voice's own NelvaError when its program is missing too.
Reading read(const std::vector<std::string>& pieces, const Voice& voice,
             const BanglaStackPaths& paths, const Settings& settings, const Events& events);

// A mono 16-bit PCM WAVE file of the samples (clipped to [-1, 1], not finite ones as 0), written
// atomically.
void writeWaveFile(const std::filesystem::path& file, std::span<const float> samples,
                   std::uint32_t sampleRate);

}  // namespace nelva::ReadAloudSession
