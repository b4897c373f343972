#pragma once

// On-device speech analysis: a transcriber module that turns audio of one locale into results
// (volatile while an utterance goes on, final where it ends), an analyser that runs the module
// over an asynchronous sequence of audio buffers, and the inventory of each locale's assets.
// A backend provides all of it: PocketsphinxSpeechBackend recognises English on this machine,
// ScriptedSpeechBackend plays a script for tests. Locale identifiers are read with ICU.
//
//   auto backend = SpeechAnalysisBackend::system();
//   auto locale = backend->supportedLocale(SpeechLocale("en-US"));        // none: not offered
//   auto transcriber = std::make_shared<SpeechTranscriber>(
//       *locale, TranscriptionOptions{.volatileResults = true, .audioTimeRange = true});
//   auto analyzer = backend->makeAnalyzer(transcriber);
//   analyzer->setContext(AnalysisContext::general({"Quennavale"}));
//   SpeechAudioFormat format = backend->bestAvailableAudioFormat(*transcriber)
//                                  .value_or(SpeechAudioFormat::nelvaInput());
//   analyzer->prepareToAnalyze(format);             // loads the model: blocks for a while
//   AsyncStream<AnalyzerInput> input;
//   analyzer->start(input);                         // returns once analysis has begun
//   input.yield(AnalyzerInput{std::move(buffer)});  // buffers in `format`
//   input.finish();
//   analyzer->finalizeAndFinishThroughEndOfInput(); // every final result has been issued
//   while (auto result = transcriber->results().next()) show(result->text());
//
// Thread contract: every operation may be called from any thread. An analyser runs its analysis
// on a thread of its own and writes results into its transcriber's stream without waiting for
// the reader; a transcriber serves one analyser once. prepareToAnalyze blocks while the model
// loads (about half a second for pocketsphinx); finalizeAndFinishThroughEndOfInput blocks until
// the caller has ended the input and all of it has been analysed, so call it only after the
// input stream is finished; cancelAndFinishNow returns once analysis has stopped (within one
// buffer's work). Backends and transcribers are shared by std::shared_ptr.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "NelvaCore/Foundation/AsyncStream.hpp"
#include "NelvaCore/Foundation/EnumText.hpp"
#include "NelvaCore/Platform/Speech/SpeechAnalysisError.hpp"
#include "NelvaCore/Platform/Speech/SpeechAudio.hpp"

namespace nelva {

// A locale as the speech layer names it: the identifier it was made from, kept as given, and
// its BCP 47 form, through which locales are compared.
class SpeechLocale {
 public:
  // Takes any identifier ICU understands: "en-US", "en_US", "EN-us" are one locale.
  explicit SpeechLocale(std::string identifier);

  const std::string& identifier() const { return identifier_; }
  // "en-US"; "und" for an identifier that names no language.
  const std::string& bcp47() const { return bcp47_; }
  // "en"; empty when no language is named.
  const std::string& language() const { return language_; }

  // The same BCP 47 form.
  bool operator==(const SpeechLocale& other) const { return bcp47_ == other.bcp47_; }

 private:
  std::string identifier_;
  std::string bcp47_;
  std::string language_;
};

// What a transcriber reports and attaches to its results.
struct TranscriptionOptions {
  // Volatile results while an utterance goes on; without it, final results only.
  bool volatileResults = false;
  // Each word's time range in the audio.
  bool audioTimeRange = false;
  // Each word's confidence, 0 to 1, on final results.
  bool transcriptionConfidence = false;

  bool operator==(const TranscriptionOptions&) const = default;
};

// Ready-made module set-ups.
enum class TranscriberPreset {
  // Stands for the locale's transcription assets; asset queries use it.
  transcription
};

template <>
struct EnumTextTable<TranscriberPreset> {
  static constexpr std::string_view name = "transcriber preset";
  static constexpr std::array<EnumTextEntry<TranscriberPreset>, 1> entries{
      {{TranscriberPreset::transcription, "transcription"}}};
};

// A stretch of the analysed audio, in seconds from its first sample.
struct SpeechTimeRange {
  double start = 0;
  double duration = 0;

  double end() const { return start + duration; }
  bool operator==(const SpeechTimeRange&) const = default;
};

// One run of a result's text with what the transcriber attached to it. Words and the spaces
// between them are runs of their own; the spaces carry nothing.
struct TranscriptionRun {
  std::string text;
  std::optional<SpeechTimeRange> timeRange;
  std::optional<double> confidence;

  bool operator==(const TranscriptionRun&) const = default;
};

// One result: the current reading of an utterance (volatile) or its settled reading (final).
struct TranscriptionResult {
  std::vector<TranscriptionRun> runs;
  bool isFinal = false;

  // The plain characters of every run, in order.
  std::string text() const;

  // Runs for words, separated by runs of one space, with nothing attached.
  static TranscriptionResult plain(const std::vector<std::string>& words, bool isFinal);

  bool operator==(const TranscriptionResult&) const = default;
};

// The transcriber module: a locale and what to report. Its results stream is written by the
// analyser that runs it and read by its user: results come in time order and the stream ends
// after the analyser finishes, or with the analysis failure.
class SpeechTranscriber {
 public:
  SpeechTranscriber(SpeechLocale locale, TranscriptionOptions options);
  // A module that stands for the preset's assets of the locale.
  SpeechTranscriber(SpeechLocale locale, TranscriberPreset preset);

  const SpeechLocale& locale() const { return locale_; }
  const TranscriptionOptions& options() const { return options_; }
  const std::optional<TranscriberPreset>& preset() const { return preset_; }

  // The shared results stream (a handle: every call gives the same stream).
  AsyncStream<TranscriptionResult> results() const { return results_; }

 private:
  SpeechLocale locale_;
  TranscriptionOptions options_;
  std::optional<TranscriberPreset> preset_;
  AsyncStream<TranscriptionResult> results_;
};

// The keys of contextual strings.
enum class ContextualStringsTag { general };

template <>
struct EnumTextTable<ContextualStringsTag> {
  static constexpr std::string_view name = "contextual strings tag";
  static constexpr std::array<EnumTextEntry<ContextualStringsTag>, 1> entries{
      {{ContextualStringsTag::general, "general"}}};
};

// Words and phrases the analysis should lean towards.
struct AnalysisContext {
  std::map<ContextualStringsTag, std::vector<std::string>> contextualStrings;
  // Where the audio comes from (AudioSourceAdapting::microphone, a paired phone, ...), for
  // analysers that adapt to the channel and keep what they learnt per source; none leaves the
  // analyser's source as it was.
  std::optional<std::string> audioSource;

  // A context with these strings under the tag general.
  static AnalysisContext general(std::vector<std::string> strings);
  // The strings under general, or none.
  std::vector<std::string> generalStrings() const;

  bool operator==(const AnalysisContext&) const = default;
};

// One buffer of audio for an analyser, in the format it was prepared for.
struct AnalyzerInput {
  SpeechAudioBuffer buffer;
};

// Runs one transcriber over one sequence of input, once.
class SpeechAnalyzer {
 public:
  virtual ~SpeechAnalyzer() = default;

  // Replaces the contextual strings; applied before the analysis starts, or at the next
  // utterance when it runs. Throws SpeechAnalysisError when the backend refuses them.
  virtual void setContext(const AnalysisContext& context) = 0;
  // Loads what analysis in this format needs; blocks meanwhile. Throws SpeechAnalysisError for
  // a format the backend cannot analyse or a model that cannot be loaded.
  virtual void prepareToAnalyze(const SpeechAudioFormat& format) = 0;
  // Starts analysing the sequence and returns once analysis has begun (preparing first, in the
  // best format, when that was not done). Throws SpeechAnalysisError when it cannot start, for
  // one when it was started, finished or cancelled before.
  virtual void start(AsyncStream<AnalyzerInput> input) = 0;
  // Waits until the input has ended and been analysed, issues the final results and ends the
  // results stream. Throws the analysis failure (the results stream has ended with it too).
  // Without a start it only ends the results stream.
  virtual void finalizeAndFinishThroughEndOfInput() = 0;
  // Stops at once: nothing more is analysed or issued, and the results stream ends normally.
  virtual void cancelAndFinishNow() = 0;
};

// Where a module's assets stand.
enum class AssetStatus { unsupported, supported, downloading, installed };

template <>
struct EnumTextTable<AssetStatus> {
  static constexpr std::string_view name = "asset status";
  static constexpr std::array<EnumTextEntry<AssetStatus>, 4> entries{
      {{AssetStatus::unsupported, "unsupported"},
       {AssetStatus::supported, "supported"},
       {AssetStatus::downloading, "downloading"},
       {AssetStatus::installed, "installed"}}};
};

// A request to put a module's missing assets on the machine.
class AssetInstallationRequest {
 public:
  virtual ~AssetInstallationRequest() = default;
  // Returns once the assets are installed; throws SpeechAnalysisError when they cannot be.
  virtual void downloadAndInstall() = 0;
};

// The provider of speech analysis.
class SpeechAnalysisBackend {
 public:
  virtual ~SpeechAnalysisBackend() = default;

  // The process-wide backend of this machine (pocketsphinx with Debian's models), made on
  // first use.
  static std::shared_ptr<SpeechAnalysisBackend> system();
  // A new backend for recognising the finished buffers of one recording (a meeting's chunks) on
  // this machine: its analysers reuse loaded models and read each buffer whole, by itself, so its
  // sessions are independent (sessionsIndependent): a buffer's reading does not depend on which
  // buffers were read before it or at the same time.
  static std::shared_ptr<SpeechAnalysisBackend> forFinishedAudio();

  // Whether what a session of the locale on audio from the source (see
  // AnalysisContext::audioSource) hears no longer depends on the sessions before it (a backend
  // that adapts to the audio may say so only once it has adapted). True by default.
  virtual bool sessionsIndependent(const SpeechLocale& /*locale*/,
                                   const std::string& /*audioSource*/) {
    return true;
  }

  // The supported locale that stands for `locale`, or none when its language is not offered.
  virtual std::optional<SpeechLocale> supportedLocale(const SpeechLocale& locale) = 0;
  // The locales whose assets are on the machine.
  virtual std::vector<SpeechLocale> installedLocales() = 0;
  // Where the assets of the module stand.
  virtual AssetStatus status(const SpeechTranscriber& module) = 0;
  // A request for the module's missing assets; none when nothing is missing.
  virtual std::unique_ptr<AssetInstallationRequest> assetInstallationRequest(
      const SpeechTranscriber& module) = 0;
  // The format the analysis of this module works best in, or none.
  virtual std::optional<SpeechAudioFormat> bestAvailableAudioFormat(
      const SpeechTranscriber& module) = 0;
  // An analyser that runs this one module (no options).
  virtual std::shared_ptr<SpeechAnalyzer> makeAnalyzer(
      std::shared_ptr<SpeechTranscriber> module) = 0;
};

}  // namespace nelva
