#pragma once

// The dictation pipeline turns the audio of one dictation after another into text. begin picks
// the language and starts that language's live engine, append feeds 16 kHz mono samples, engine
// events become live words on the output stream, switchLanguage moves a running dictation to
// the other language, and finish ends it with the cleaned-up final text and a report (cancel
// ends it without one). In Bangla, every sentence the caller's voice-activity detector closes
// (sentenceEnded) is read again by the second-pass engine and merged with the live reading by
// the text model, in the background, and settles in place of its live words.
//
//   auto pipeline = DictationPipeline::make(
//       PipelineEngines{.english = std::make_shared<AppleSpeechEngine>("en-US")},
//       PipelineSettings{}, PersonalDictionary::load(path), ProfessionVocabulary::load(...));
//   pipeline->prewarm(LanguageChoice::english, /*waitForTextModel=*/false);
//   OwnedTask view([outputs = pipeline->outputs()](std::stop_token stop) {
//     while (auto output = outputs.next(stop)) {
//       if (auto* p = std::get_if<PipelineOutput::Partial>(&output->value)) show(p->words);
//     }
//   });
//   pipeline->begin(LanguageChoice::english, "org.gnome.TextEditor");   // before any audio
//   capture->onSamples = [pipeline](const std::vector<float>& s) { pipeline->append(s); };
//   ...                                  // sentenceEnded(range) at each pause, for Bangla
//   PipelineReport report = pipeline->finish();   // report.final is the text to insert
//
// Thread contract: an actor. Every operation may be called from any thread; one mutex guards the
// state and is never held across anything that can wait (an engine call, waiting for the
// sentence finalizer or a task, the text model), so other operations run while one waits, and
// each operation looks at the state again after every wait. Outputs of a dictation are yielded
// only while it is the current one: a dictation that a newer begin replaced emits nothing more,
// and its late finish returns its own report without storing it or yielding `final`.
//
// Which calls block, and for how long: prewarm, begin and switchLanguage while an engine
// prepares and starts (a model load: seconds on first use), prewarm with waitForTextModel until
// the text model is prepared; append, sentenceEnded and cancel for the engines' own calls
// (append also while a replay of the recorded audio is being fed to an engine); finish for the
// engines' finish calls, then at most streamEndTimeout (3 s) for their event streams to end, then
// for the Bangla second pass to settle (its batch engine plus a merge of at most 2 or 3 s).
// postProcess, draft and recordedAudio only compute.
//
// Each started engine is read by a task of the pipeline's own and the second-pass results by
// another; the text model is prepared on the shared task pool. They all hold the pipeline
// weakly, so releasing it stops them; errors they meet are dropped and passed to Diagnostics.
// When one of them held the last reference for a moment, the pipeline is destroyed on the shared
// pool (TaskPool::shared().waitUntilIdle() waits for it). Destroying the pipeline ends the output
// stream.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "NelvaCore/Dictation/AudioRingBuffer.hpp"
#include "NelvaCore/Dictation/CleanupChain.hpp"
#include "NelvaCore/Dictation/DictationTypes.hpp"
#include "NelvaCore/Dictation/LanguageRouter.hpp"
#include "NelvaCore/Dictation/PipelineReport.hpp"
#include "NelvaCore/Dictation/PipelineTypes.hpp"
#include "NelvaCore/Dictation/SentenceFinalizer.hpp"
#include "NelvaCore/Foundation/AsyncStream.hpp"
#include "NelvaCore/Foundation/LanguageChoice.hpp"
#include "NelvaCore/Foundation/SerialTurn.hpp"
#include "NelvaCore/Foundation/SpeechTypes.hpp"
#include "NelvaCore/Text/BanglishScript.hpp"
#include "NelvaCore/Text/PersonalDictionary.hpp"
#include "NelvaCore/Text/ProfessionVocabulary.hpp"

namespace nelva {

class DictationPipeline : public std::enable_shared_from_this<DictationPipeline> {
 public:
  // The recorded audio kept per dictation: 30 minutes at 16 kHz, allocated once.
  static constexpr std::int64_t ringCapacity = 28'800'000;
  // Audio after a detected sentence end that still belongs to the sentence, seconds.
  static constexpr double sentenceTail = 0.25;
  // The language-model merge of one batch of Bangla sentences, seconds.
  static constexpr double mergeDeadline = 2.0;
  static constexpr double fullCleanupMergeDeadline = 3.0;
  // How long finish waits, after the engines' finish calls have returned, for their event
  // streams to end; an engine whose stream is still open then is reported as failed.
  static constexpr double streamEndTimeout = 3.0;

  // A pipeline with these engines (each may be missing), settings, dictionary and vocabulary.
  // Nothing is prepared or started.
  static std::shared_ptr<DictationPipeline> make(
      PipelineEngines engines, PipelineSettings settings = {}, PersonalDictionary dictionary = {},
      std::optional<ProfessionVocabulary> vocabulary = std::nullopt);
  ~DictationPipeline();
  DictationPipeline(const DictationPipeline&) = delete;
  DictationPipeline& operator=(const DictationPipeline&) = delete;

  // The one output channel, for the pipeline's whole life and every dictation in turn;
  // unbounded. Copies share the stream.
  AsyncStream<PipelineOutput> outputs() const { return outputs_; }
  // The report of the last finished dictation (defaults before the first).
  PipelineReport lastReport() const;

  // Replaces the settings and the dictionary. Engines keep the dictionary they were prepared
  // with until the next prewarm or language switch prepares them again.
  void update(PipelineSettings settings, PersonalDictionary dictionary);
  // Replaces the vocabulary when it differs from the current one; every engine is then prepared
  // again before its next start.
  void update(std::optional<ProfessionVocabulary> vocabulary);

  // Prepares the streaming engines of the choice (English first for auto), the second-pass
  // engine for Bangla, and the text model in the background; waits for the text model only when
  // asked. Failures are silent here; a later start tries again.
  void prewarm(LanguageChoice choice, bool waitForTextModel);
  // Starts a dictation: the language is the choice, or for auto the one last used in the
  // application (else Bangla), yielded as languageDecided. A missing engine or one that cannot
  // be prepared or started is a `failed` output; the dictation goes on without live words.
  // The audio source (the microphone when none is named, or a paired phone) is named to every
  // engine that adapts to it (AudioSourceAdapting) before it starts.
  void begin(LanguageChoice choice, std::optional<std::string> appBundleID,
             std::optional<std::string> audioSource = std::nullopt);
  // Records the samples and feeds them to the running engines.
  void append(std::span<const float> samples);
  // The caller's detector closed a Bangla sentence spanning `range` (seconds from the start of
  // the dictation): its audio and live text go to the second pass. Nothing happens outside a
  // Bangla dictation or with an engine that cannot close sentences.
  void sentenceEnded(AudioRange range);
  // Moves the running dictation to another language. With replayBuffer, or when the language
  // changes, the live words are dropped and the new language's engine starts afresh; with
  // replayBuffer it hears all the audio recorded so far, in one append, before any newer audio.
  void switchLanguage(SpokenLanguage language, bool replayBuffer);
  // Ends the dictation with a result: yields `final` with report.final and stores the report in
  // lastReport (unless a newer begin replaced the dictation meanwhile). Never fails.
  PipelineReport finish();
  // Ends the dictation without a result: no output, lastReport unchanged.
  void cancel();

  // The clean-up chain on a text of the language, with the current settings and dictionary.
  std::string postProcess(std::string_view text, SpokenLanguage language) const;
  // The live words of the current dictation through the clean-up chain.
  std::string draft() const;
  // Every sample still held for the current dictation (at most the last 30 minutes), oldest
  // first.
  std::vector<float> recordedAudio() const;

 private:
  struct Dictation;
  struct Reader;
  // What an engine was last prepared with; it is prepared again only when this changes.
  struct Prepared {
    std::shared_ptr<const PersonalDictionary> dictionary;
    std::optional<ProfessionVocabulary> vocabulary;
    bool operator==(const Prepared& other) const;
  };

  DictationPipeline(PipelineEngines engines, PipelineSettings settings,
                    PersonalDictionary dictionary, std::optional<ProfessionVocabulary> vocabulary);

  // Lifecycle. Functions named ...Locked run with mutex_ held and never wait.
  void prepareEngine(SpokenLanguage language, const std::shared_ptr<Dictation>& reportTo);
  void startEngine(const std::shared_ptr<Dictation>& dictation, SpokenLanguage language,
                   bool replay);
  void startReaderLocked(Dictation& dictation, SpokenLanguage language, std::uint64_t stream,
                         const std::shared_ptr<StreamingSpeechEngine>& engine,
                         AsyncStream<TranscriptEvent> events);
  void receive(std::uint64_t dictation, std::uint64_t stream, SpokenLanguage language,
               const TranscriptEvent& event);
  void cancelEngine(const std::shared_ptr<Dictation>& dictation, SpokenLanguage language,
                    const std::shared_ptr<StreamingSpeechEngine>& engine, std::uint64_t stream);
  std::shared_ptr<Dictation> resetLocked();
  bool isCurrentLocked(const Dictation& dictation) const { return current_.get() == &dictation; }
  void emitLocked(const Dictation& dictation, PipelineOutput output);
  // Prepares the text model on the shared pool and finishes `loading` when done.
  void prepareTextModel(AsyncStream<int> loading);

  // The Bangla second pass.
  void submitSentenceLocked(Dictation& dictation, const std::string& segment,
                            const std::string& text, std::int64_t until);
  void startFinalizerLocked(const std::shared_ptr<Dictation>& dictation);
  SentenceFinalizer::Process makeSecondPassLocked(const std::shared_ptr<Dictation>& dictation);
  void settled(std::uint64_t dictation, std::uint64_t finalizer, const SentenceResult& result);
  void recordSecondPass(const std::weak_ptr<Dictation>& dictation, const std::string& indic,
                        double indicMs, std::optional<double> llmMs);

  // Finishing.
  void drainReaders(const std::shared_ptr<Dictation>& dictation);
  CleanupTools cleanupTools(SpokenLanguage language) const;

  static void debug(std::string_view message);

  const PipelineEngines engines_;
  AsyncStream<PipelineOutput> outputs_;
  CorrectorCache correctors_;
  // Feeds engines one caller at a time, so that a replay of the recorded audio reaches an engine
  // before any audio appended after it was read.
  SerialTurn feedTurn_;

  mutable std::mutex mutex_;
  PipelineSettings settings_;
  std::shared_ptr<const PersonalDictionary> dictionary_;
  std::optional<ProfessionVocabulary> vocabulary_;
  std::shared_ptr<const BanglishScript> script_;
  LanguageRouter router_;
  AudioRingBuffer audio_;
  std::map<SpokenLanguage, Prepared> preparedContext_;
  bool textModelReady_ = false;
  // Finished when the running text-model preparation has ended.
  std::optional<AsyncStream<int>> textModelLoading_;
  bool secondPassReady_ = false;
  PipelineReport lastReport_;
  std::uint64_t nextDictation_ = 0;
  std::uint64_t nextStream_ = 0;
  std::shared_ptr<Dictation> current_;
};

}  // namespace nelva
