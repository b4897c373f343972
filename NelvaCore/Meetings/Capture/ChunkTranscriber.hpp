#pragma once

// Turns one track of one meeting chunk (16 kHz mono float) into timed lines of English or Bangla.
// It finds the speech regions, lets Whisper name the language of the speech (a slow vote per
// track), and takes each line from one of three readers, any of which may be missing: Whisper's
// English, the English recogniser's words (whose confidences also decide, region by region,
// between English and Bangla), or a Bangla dictation through the dictation pipeline. The
// language state of each track carries over from chunk to chunk.
//
//   ChunkTranscriber transcriber({.english = recognizer, .pipeline = dictation,
//                                 .segmenter = regions, .languageID = {0.68, 0.8, 0.5, 0.5, 20},
//                                 .whisper = whisper});
//   for (const auto& line : transcriber.transcribe(samples, MeetingTrack::them)) ...
//
// The English recogniser's words do not depend on the language state, so a caller with chunks
// waiting may have them read ahead (preread, on many chunks and tracks at once) and then hand
// each chunk's reading to transcribe in chunk order: the language state is applied there, and
// the lines are the same as without reading ahead.
//
// Thread contract: an actor. One mutex guards the settings and the language state and is never
// held while a reader works. transcribe calls take one turn at a time (a second waits for the
// first), because each carries a track's language state across its reader calls; a call blocks
// for as long as its readers take (seconds per chunk, a fraction of that after a preread).
// preread calls take no turn: any number may run at once, beside transcribe. The accessors may
// be called at any time; set(languageID:fixedLanguage:) during a transcription resets the
// tracks, and that transcription's language state is then dropped.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "NelvaCore/Engines/MeetingWhisper.hpp"
#include "NelvaCore/Foundation/SerialTurn.hpp"
#include "NelvaCore/Foundation/SpeechTypes.hpp"
#include "NelvaCore/Meetings/Capture/ChunkLanguage.hpp"
#include "NelvaCore/Meetings/Capture/EnglishChunkRecognizer.hpp"
#include "NelvaCore/Meetings/Capture/MeetingDictation.hpp"
#include "NelvaCore/Meetings/Capture/SpeechRegions.hpp"
#include "NelvaCore/Meetings/Records/MeetingTrack.hpp"

namespace nelva {

// One timed line of a transcribed buffer; times are seconds from the buffer's first sample.
struct ChunkTranscriberLine {
  double start = 0;
  double end = 0;
  SpokenLanguage language = SpokenLanguage::english;
  std::string text;  // never empty, trimmed
  // 1.0 on Whisper's lines; otherwise the mean confidence of the English recogniser's words in
  // the line's region (0 without any).
  double englishConfidence = 0;

  bool operator==(const ChunkTranscriberLine&) const = default;
};

// What a transcriber read of one track's samples ahead of their turn: the part of the reading
// that the language state does not decide. Only the transcriber that made it knows what it holds.
class ChunkPreread {
 public:
  virtual ~ChunkPreread() = default;
};

// What the meeting processor calls for each track of each chunk. No call throws; an empty list
// means nothing was heard or nothing could be read.
class ChunkTranscribing {
 public:
  virtual ~ChunkTranscribing() = default;
  virtual std::vector<ChunkTranscriberLine> transcribe(std::span<const float> samples) = 0;
  // With the track's own language state; by default the track is ignored.
  virtual std::vector<ChunkTranscriberLine> transcribe(std::span<const float> samples,
                                                       MeetingTrack /*track*/) {
    return transcribe(samples);
  }
  // Reads ahead what transcribe(samples, track, preread) will need of the same samples, without
  // the track's language state; may run for many chunks and tracks at once, beside transcribe.
  // By default there is nothing to read ahead (null).
  virtual std::shared_ptr<const ChunkPreread> preread(std::span<const float> /*samples*/,
                                                      MeetingTrack /*track*/) {
    return nullptr;
  }
  // Whether prereads may run side by side, in any order, now; until then a caller reads ahead
  // one buffer at a time, in order. True by default.
  virtual bool prereadsIndependent() { return true; }
  // transcribe(samples, track) with what preread gave for the same samples (possibly null); the
  // lines are the same as without it. By default the preread is ignored.
  virtual std::vector<ChunkTranscriberLine> transcribe(std::span<const float> samples,
                                                       MeetingTrack track,
                                                       const ChunkPreread* /*preread*/) {
    return transcribe(samples, track);
  }
};

class ChunkTranscriber : public ChunkTranscribing {
 public:
  using Line = ChunkTranscriberLine;

  // The readers and settings a transcriber is made with; every reader may be missing.
  struct Setup {
    std::shared_ptr<EnglishChunkRecognizing> english;
    std::shared_ptr<MeetingDictation> pipeline;
    SpeechRegions segmenter;
    ChunkLanguageID languageID;
    std::optional<SpokenLanguage> fixedLanguage;
    std::shared_ptr<MeetingWhisper> whisper;
    std::optional<std::string> whisperPrompt;
  };

  // The identifier that decides whether Whisper reads a chunk whose language Whisper named
  // English before the vote has heard 8 s.
  static ChunkLanguageID whisperChoiceID() { return ChunkLanguageID(0.68, 0.8, 0.5, 0.5, 20); }
  // Every track's vote at the start: a window of 90 s that must hold 40 s, votes of at least
  // 1.5 s, English from a share of 0.8, Bangla again at 0.6.
  static MeetingLanguageVote defaultVote() { return MeetingLanguageVote(90, 40, 1.5, 0.8, 0.6); }
  // The application the pipeline is told a Bangla region's dictation is for.
  static constexpr const char* appBundleID = "nelva-meeting";
  // Bangla regions go to the pipeline a tenth of a second at a time.
  static constexpr std::size_t banglaPieceSamples = 1600;

  explicit ChunkTranscriber(Setup setup);

  ChunkLanguageID languageID() const;
  // Takes effect with the next transcribe(samples); transcribe(samples, track) replaces it.
  void setLanguageID(ChunkLanguageID languageID);
  std::optional<SpokenLanguage> fixedLanguage() const;
  // Takes effect with the next call; the tracks keep their state.
  void setFixedLanguage(std::optional<SpokenLanguage> language);
  // The vote of the track transcribed last (or of the state transcribe(samples) uses).
  MeetingLanguageVote vote() const;
  // Seconds: the longest stretch of merged regions Whisper reads in one call; 12 at first.
  double whisperSpan() const;
  void setWhisperSpan(double seconds);
  std::optional<std::string> whisperPrompt() const;
  void setWhisperPrompt(std::optional<std::string> prompt);

  // New language settings: every track starts over with this identifier and a fresh vote.
  void set(ChunkLanguageID languageID, std::optional<SpokenLanguage> fixedLanguage);

  std::vector<Line> transcribe(std::span<const float> samples, MeetingTrack track) override;
  // The English recogniser's words of every stretch decode will give it under the settings as
  // they stand (the whole buffer, or each region when Whisper may choose region by region),
  // failures kept; none without a recogniser or with Bangla fixed. Words that the language
  // choice then leaves unused cost only the time they took.
  std::shared_ptr<const ChunkPreread> preread(std::span<const float> samples,
                                              MeetingTrack track) override;
  std::vector<Line> transcribe(std::span<const float> samples, MeetingTrack track,
                               const ChunkPreread* preread) override;
  // The English recogniser's readsIndependently (true without one).
  bool prereadsIndependent() override;
  // With the state as it stands, without a track's.
  std::vector<Line> transcribe(std::span<const float> samples) override;

  // Regions merged greedily, in order, into stretches of at most `longest` samples (the gaps
  // between them included); a single longer region stays whole.
  static std::vector<SpeechRegions::Range> spans(const std::vector<SpeechRegions::Range>& regions,
                                                 std::size_t longest);
  // One complete Bangla dictation of the samples through the pipeline; its final text.
  static std::string bangla(std::span<const float> samples, MeetingDictation& pipeline);

 private:
  struct Preread;
  // The language state and the settings one transcription works with, and what was read ahead
  // of its buffer (which starts at `base`).
  struct Pass {
    MeetingLanguageVote vote;
    ChunkLanguageID languageID;
    std::optional<SpokenLanguage> fixed;
    double whisperSpan = 0;
    std::optional<std::string> prompt;
    const Preread* ahead = nullptr;
    const float* base = nullptr;
  };

  Pass startPass() const;
  std::vector<Line> run(std::span<const float> samples, Pass& pass) const;
  std::vector<Line> decode(std::span<const float> samples,
                           const std::vector<SpeechRegions::Range>& regions, Pass& pass) const;
  std::optional<std::vector<Line>> whisperEnglish(std::span<const float> samples,
                                                  const std::vector<SpeechRegions::Range>& regions,
                                                  MeetingWhisper& whisper, const Pass& pass) const;
  // The recogniser's words (those read ahead when the pass has them for these samples); none on
  // failure (reported), as if nothing was heard.
  std::vector<TimedWord> recognize(std::span<const float> samples, const Pass& pass) const;
  std::string cleanEnglish(std::string text) const;
  std::string readBangla(std::span<const float> samples) const;

  const std::shared_ptr<EnglishChunkRecognizing> english_;
  const std::shared_ptr<MeetingDictation> pipeline_;
  const SpeechRegions segmenter_;
  const std::shared_ptr<MeetingWhisper> whisper_;

  mutable std::mutex mutex_;
  SerialTurn turn_;
  ChunkLanguageID languageID_;
  std::optional<SpokenLanguage> fixedLanguage_;
  MeetingLanguageVote vote_;
  std::map<MeetingTrack, std::pair<MeetingLanguageVote, ChunkLanguageID>> history_;
  ChunkLanguageID initialID_;
  double whisperSpan_ = 12.0;
  std::optional<std::string> whisperPrompt_;
  // Counts the resets, so that a transcription that ran across one does not store old state.
  std::uint64_t generation_ = 0;
};

}  // namespace nelva
