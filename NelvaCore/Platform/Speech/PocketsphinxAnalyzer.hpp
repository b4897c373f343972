#pragma once

// The analyser of PocketsphinxSpeechBackend: one pocketsphinx decoder per analyser, run on a worker
// thread of its own over the input sequence. Utterances end where the decoder's voice-activity
// detector hears half a second of silence (once the utterance has lasted
// shortestUtteranceSeconds), and at the end of the input; the partial hypothesis
// of the utterance in progress becomes a volatile result whenever it changes, the hypothesis at
// its end a final one.
//
// The decoder normalises each frame by a running cepstral mean, which starts from the model's
// guess and takes a few seconds of speech to fit the channel. An analyser therefore starts from
// the mean stored for its audio source (the context's audioSource, the microphone when none is
// given), and a session in which speech was recognised leaves its mean to the store (see
// CepstralMeanStore, which bounds how far one session moves it). Without a stored mean it keeps
// the audio of its first utterance and decodes it a second time once that utterance has taught
// it the mean, but only when that second decoding, estimated from what the first one cost, fits
// within warmUpBudgetSeconds (warmUpPauseBudgetSeconds at a pause, where the decoder catches up
// while the speaker goes on, unless the final reading was asked for before the decoder reached
// the pause): the final reading must not come late for it. With a stored mean it keeps that
// audio too: the first utterance is normalised by the stored mean, and when the utterance's own
// mean shows that the stored one is another voice's and lies further from this one than the
// model's own mean does (CepstralMeanStore::fits: a file or a new speaker at the same source; a
// new voice through the channel the stored mean learnt keeps it), the utterance is heard again
// from its own mean under the same budget, as a session without a stored mean hears it, so one
// voice does not spoil the next. The voice is judged while the utterance goes on too (after 1, 2,
// 4, ... s): when another voice's mean is found while hearing again what came so far still fits
// the pause's budget, the utterance starts over from the model's own mean; found later, the rest
// of the utterance is read from its own mean, and what was read stands.
// Analyses that report confidences (a meeting's chunks, read with the library's full search) have
// no one waiting. For the same reason an utterance's final reading takes the best path through its
// word lattice only when that is expected to fit within bestPathBudgetSeconds (and before the full
// search's reading is due, when one follows), an estimate from the lattice's size.
//
// The tree search is what a live analysis can afford on every buffer; the library's full search
// (the flat-lexicon search after it) hears better but runs over the whole utterance once it has
// ended. With fullSearchBudgetSeconds a live analysis has a FullSearchReader follow it on a
// second decoder, and an utterance's final reading is the full search's when that comes within
// the budget after the utterance ended, the tree search's otherwise: the final never waits
// longer than the budget for it.
//
// Finished audio, where no one waits (an analysis that reports confidences and no volatile
// results), is best read the way the model's settings ask for: an analyser told to read it whole
// keeps the input and decodes it as one utterance once it has ended (in pieces of at most
// longestWholeReadSeconds), normalised by its own cepstral mean and with the language model reading
// across its pauses; the words keep their times in the input. Such a reading depends on nothing
// but its input, and neither the stored mean nor the second hearing has a part in it.
//
// An analyser whose settings do not carry the mean starts every session from the model's own
// mean, with the first utterance heard twice, and teaches the store nothing, so what it hears
// does not depend on the sessions before it.
//
// With a decoder pool the analyser borrows its decoder when it prepares and gives it back when
// it goes, after an analysis that ended cleanly (a failed or cancelled one drops its decoder); a
// borrowed decoder is one loaded with the same search, and starts a new stream and the model's
// own mean (or the stored one), as a freshly loaded one does.
//
// Thread contract: as SpeechAnalyzer. One mutex guards the analyser's state and is never held
// while the decoder works; the decoder belongs to the preparing caller until the analysis
// starts and to the worker after that.

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "NelvaCore/Foundation/Deadline.hpp"
#include "NelvaCore/Foundation/OwnedTask.hpp"
#include "NelvaCore/Foundation/SpeechEngines.hpp"
#include "NelvaCore/Platform/Speech/CepstralMeanStore.hpp"
#include "NelvaCore/Platform/Speech/FullSearchReader.hpp"
#include "NelvaCore/Platform/Speech/PocketsphinxDecoder.hpp"
#include "NelvaCore/Platform/Speech/PocketsphinxDecoderPool.hpp"
#include "NelvaCore/Platform/Speech/SpeechAnalyzer.hpp"

namespace nelva {

class PocketsphinxAnalyzer : public SpeechAnalyzer {
 public:
  struct Settings {
    PocketsphinxModelFiles files;
    std::string model;  // the key of the model in `memory`
    bool warmUpFirstUtterance = true;
    // The most the second decoding of a cold first utterance may be expected to take when the
    // input ended with it, and when a pause ended it.
    double warmUpBudgetSeconds = 0.25;
    double warmUpPauseBudgetSeconds = 1.0;
    // The most the best path through an utterance's word lattice may be expected to take; an
    // utterance whose lattice asks more keeps the tree search's reading. A live utterance
    // followed by the full search takes it only when it is expected by that reading's time.
    double bestPathBudgetSeconds = 0.4;
    std::shared_ptr<CepstralMeanStore> memory;
    // Whether a session starts from the mean stored in `memory` for its source.
    bool carryCepstralMean = true;
    // Decoders lent and given back; none: every analyser loads its own.
    std::shared_ptr<PocketsphinxDecoderPool> pool;
    // Whether an analysis with confidences and no volatile results reads its input whole (see
    // above), and the most it reads as one utterance; longer input is read in pieces of about
    // this length, each whole.
    bool readFinishedInputWhole = false;
    double longestWholeReadSeconds = 120;
    // The most a live utterance's final reading waits for the full search's reading after the
    // utterance ended (see above); 0: no full-search reader.
    double fullSearchBudgetSeconds = 0;
    // The least a live utterance lasts before a pause ends it; a pause in a shorter one is read
    // across, as part of the utterance, the language model going on over it (0: every pause
    // ends the utterance).
    double shortestUtteranceSeconds = 0;
  };

  // The longest first utterance kept for its second decoding (30 s); a longer one is decoded
  // once.
  static constexpr std::size_t maxHeldSamples = 30 * 16000;

  PocketsphinxAnalyzer(std::shared_ptr<SpeechTranscriber> transcriber, Settings settings);
  ~PocketsphinxAnalyzer() override;
  PocketsphinxAnalyzer(const PocketsphinxAnalyzer&) = delete;
  PocketsphinxAnalyzer& operator=(const PocketsphinxAnalyzer&) = delete;

  // Whether it takes this format: 16 kHz, one channel, int16 or float32.
  static bool accepts(const SpeechAudioFormat& format);

  void setContext(const AnalysisContext& context) override;
  void prepareToAnalyze(const SpeechAudioFormat& format) override;
  void start(AsyncStream<AnalyzerInput> input) override;
  void finalizeAndFinishThroughEndOfInput() override;
  void cancelAndFinishNow() override;

  // The general contextual strings last given (all of them are kept, whether or not the
  // decoder could use them).
  std::vector<std::string> contextualStrings() const;
  // The words the decoder's dictionary gained from them so far.
  std::vector<std::string> addedWords() const;
  // The audio source whose cepstral mean the analysis starts from and adds to.
  std::string audioSource() const;
  // Whether the first utterance (or what had come of it when a stored mean proved to be another
  // voice's) was decoded a second time.
  bool heardFirstUtteranceTwice() const;
  // The final readings that were the full search's, and all final readings so far.
  std::size_t fullSearchFinals() const;
  std::size_t finals() const;

 private:
  enum class Stage { fresh, preparing, prepared, running, ended };

  // The worker's own state, touched by nobody else while the analysis runs.
  struct Run {
    std::vector<std::int16_t> scratch;
    std::vector<std::int16_t> held;  // the first utterance, while it may be decoded again
    // The stored mean the session started from, until its first utterance has shown whether it
    // fits the voice.
    std::optional<std::vector<float>> carried;
    std::size_t nextFitCheck = 0;     // the held samples at which the stored mean is judged next
    std::vector<std::int16_t> whole;  // input not yet read, when it is read whole
    bool holding = false;
    bool heard = false;          // the detector has heard speech in this utterance
    bool recognised = false;     // a final result of the session held words
    double decodingSeconds = 0;  // what the decoder took for the samples of the first utterance
    std::string lastPartial;
    std::uint64_t position = 0;     // samples of input analysed
    std::uint64_t fed = 0;          // samples given to the decoder, second decodings included
    std::uint64_t utteranceAt = 0;  // input position where the utterance began
    std::int64_t frameOrigin = 0;   // fed − position for the frames of the current decoding
  };

  void run(const AsyncStream<AnalyzerInput>& input, const std::stop_token& stop);
  void analyse(const SpeechAudioBuffer& buffer);
  void beginUtterance();
  void endUtterance();
  // The own mean of what is held so far when the stored mean the session started from does not
  // fit its voice; none when it fits (or nothing held can tell).
  std::optional<PocketsphinxDecoder::OwnMean> carriedMeanMisfit() const;
  // Starts the first utterance over from the model's own mean, hearing what it has had so far
  // again, as a session without a stored mean would have heard it.
  void startOverCold();
  // Another voice's mean found too late to hear the utterance again: the rest of it is read
  // from its own.
  void readOnFrom(const std::vector<float>& mean);
  void decodeWhole();
  bool readsWhole() const;
  bool followedByFullSearch() const;
  void findBestPath(Deadline due);
  void applyNewContext();
  // The decoder's reading, or the words given in its place.
  TranscriptionResult result(bool isFinal,
                             std::optional<std::vector<DecodedWord>> given = std::nullopt);

  const std::shared_ptr<SpeechTranscriber> transcriber_;
  const Settings settings_;

  mutable std::mutex mutex_;
  std::condition_variable_any changed_;
  Stage stage_ = Stage::fresh;
  std::optional<SpeechAudioFormat> format_;
  std::vector<std::string> strings_;
  std::uint64_t contextGeneration_ = 0;
  std::uint64_t appliedGeneration_ = 0;
  std::vector<std::string> added_;
  std::string source_ = AudioSourceAdapting::microphone;
  bool heardTwice_ = false;
  std::size_t fullSearchFinals_ = 0;
  std::size_t finals_ = 0;
  bool finalizeAsked_ = false;
  Deadline finalizeAskedAt_{};
  bool done_ = false;
  std::exception_ptr failure_;

  std::unique_ptr<PocketsphinxDecoder> decoder_;
  // What the pool needs to lend the decoder again; returnable while it is prepared and not
  // started, and again once an analysis ended cleanly.
  PocketsphinxDecoderPool::Lent lent_;
  bool returnable_ = false;
  Run run_;
  // The full search following a live analysis; the worker's once the analysis has started.
  std::unique_ptr<FullSearchReader> reader_;
  OwnedTask worker_;  // last: stopped and joined before the rest goes
};

}  // namespace nelva
