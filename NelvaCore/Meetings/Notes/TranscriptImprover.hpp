#pragma once

// The second transcription of a finished meeting: short Bangla lines of people who speak mostly
// English are heard again as English, every track that holds live Bangla is re-transcribed with
// the after-call Bangla engine (the Zipformer long pass when that engine is missing or fails),
// the new text is cleaned like dictation and merged into the live lines, echoes of the call on
// the microphone are dropped and neighbouring lines joined.
//
//   TranscriptImprover improver(longPassEngine(zipformer), pipeline,
//                               afterCallEngine(IndicTranscribeEngine::afterCall(paths)));
//   improver.autoWhisper = whisper;                        // optional English-speaker fix
//   if (auto lines = improver.improve(record, store)) record.lines = std::move(*lines);
//
// Thread contract: a value; improve blocks the caller for the whole pass, one recogniser request
// at a time (each bounded by its engine: see IndicTranscribeEngine and ZipformerEngine), and
// holds one track's samples (16 kHz floats, the meeting's duration plus a second) at a time.
// Copies share the engines; two passes at once would share their engines too.

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "NelvaCore/Dictation/DictationPipeline.hpp"
#include "NelvaCore/Engines/IndicTranscribeEngine.hpp"
#include "NelvaCore/Engines/MeetingWhisper.hpp"
#include "NelvaCore/Engines/PassToken.hpp"
#include "NelvaCore/Engines/ZipformerEngine.hpp"
#include "NelvaCore/Meetings/Capture/EnglishChunkRecognizer.hpp"
#include "NelvaCore/Meetings/Capture/SpeechRegions.hpp"
#include "NelvaCore/Meetings/Notes/TranscriptPass.hpp"
#include "NelvaCore/Meetings/Records/ChunkStore.hpp"
#include "NelvaCore/Meetings/Records/MeetingRecord.hpp"

namespace nelva {

// The after-call Bangla engine as the pass uses it (IndicTranscribeEngine through
// afterCallEngine; scripted in tests, where the models cannot run).
class AfterCallBanglaEngine {
 public:
  virtual ~AfterCallBanglaEngine() = default;
  // The model's files are in place (reads the file system only).
  virtual bool isInstalled() const = 0;
  // The model folder's name, with " (mode)" when there is a mode.
  virtual std::string label() const = 0;
  // True for the flex model, which runs with a decoding mode.
  virtual bool hasMode() const = 0;
  // The plain text of 16 kHz mono samples; loads the model on first use; throws on failure.
  virtual std::string transcribe(std::span<const float> samples) = 0;
  // Frees the model; never throws.
  virtual void shutdown() = 0;
};

// The Zipformer long pass as the pass uses it.
class LongPassEngine {
 public:
  virtual ~LongPassEngine() = default;
  // The timed tokens of a stretch of 16 kHz samples, times from its first sample; throws on
  // failure.
  virtual std::vector<PassToken> longPass(std::span<const float> samples) = 0;
};

std::shared_ptr<AfterCallBanglaEngine> afterCallEngine(
    std::shared_ptr<IndicTranscribeEngine> engine);
std::shared_ptr<LongPassEngine> longPassEngine(std::shared_ptr<ZipformerEngine> engine);

// What the meeting processor asks of a second transcription pass.
class MeetingTranscriptRefiner {
 public:
  virtual ~MeetingTranscriptRefiner() = default;
  // The complete new lines of the record, or none when it has nothing to improve.
  virtual std::optional<std::vector<TranscriptLine>> improve(const MeetingRecord& record,
                                                             const ChunkStore& store) const = 0;
};

class TranscriptImprover : public MeetingTranscriptRefiner {
 public:
  // A closed stretch of meeting seconds.
  struct Stretch {
    double lower = 0;
    double upper = 0;
    bool operator==(const Stretch&) const = default;
  };

  // Speech regions of the Zipformer long pass.
  static const SpeechRegions windows;
  // Speech regions of the Bangla engine without a mode (core) and with one (flex).
  static const SpeechRegions coreWindows;
  static const SpeechRegions flexWindows;

  // `zipformer` and `pipeline` are required (std::invalid_argument when null); `core` may be
  // null. recogniserWindows is flexWindows for a core engine with a mode, else coreWindows.
  TranscriptImprover(std::shared_ptr<LongPassEngine> zipformer,
                     std::shared_ptr<DictationPipeline> pipeline,
                     std::shared_ptr<AfterCallBanglaEngine> core);

  // The English-speaker fix: Whisper when set, else the system English recogniser.
  std::shared_ptr<MeetingWhisper> autoWhisper;
  std::shared_ptr<EnglishChunkRecognizing> autoEnglish;
  SpeechRegions recogniserWindows;

  // None when no live line (not dictated) is Bangla: then nothing is prewarmed, read or asked.
  // Otherwise every line of the record after the pass, the echo drop and the joining. Throws
  // what the Zipformer pass throws (after the Bangla engine was shut down). When the Bangla
  // engine fails, one line "[transcript-pass] <label> failed (<error>); using the Zipformer" goes
  // to standard error and the Zipformer reads this and every later track.
  std::optional<std::vector<TranscriptLine>> improve(const MeetingRecord& record,
                                                     const ChunkStore& store) const override;

  // The Bangla engine over one track (samples from meeting time 0): the Bangla-bearing spans of
  // each speech region, without the English lines' stretches and cut where the speaker changes,
  // each cleaned for Bangla and with the hyphen between a digit and a Bengali letter removed.
  // Throws the engine's first error.
  std::vector<TranscriptPass::Line> corePass(AfterCallBanglaEngine& engine,
                                             std::span<const float> samples,
                                             const std::vector<TranscriptLine>& live) const;
  // The Zipformer long pass over every speech region of one track, each line cleaned for
  // Bangla. Throws the long pass's first error.
  std::vector<TranscriptPass::Line> zipformerPass(std::span<const float> samples) const;
  // The parts of `range` outside the `excluded` stretches that are at least `minimum` long, in
  // time order.
  static std::vector<Stretch> pieces(Stretch range, std::vector<Stretch> excluded, double minimum);

 private:
  std::shared_ptr<LongPassEngine> zipformer_;
  std::shared_ptr<DictationPipeline> pipeline_;
  std::shared_ptr<AfterCallBanglaEngine> core_;
};

}  // namespace nelva
