#pragma once

// A speech-analysis backend that plays a script instead of recognising: which locales it offers
// and has installed, the format it prefers, the results each analyser issues as input arrives
// and when it is finalised, and where it fails. It logs every call in order and keeps what each
// analyser was given, so a test can check how a user of the layer drives it.
//
//   auto backend = std::make_shared<ScriptedSpeechBackend>(ScriptedSpeechBackend::Script{
//       .steps = {{.afterFrames = 1600, .result = TranscriptionResult::plain({"hello"}, false)}},
//       .finals = {TranscriptionResult::plain({"hello", "world"}, true)}});
//   ... drive it ...
//   backend->calls();   // {"supportedLocale en-US", "status en-US", "makeAnalyzer 1 en-US ...",
//   ...} backend->analyzers()[0]->framesReceived();
//
// Thread contract: every operation may be called from any thread. Each analyser reads its input
// on a thread of its own. The hook runs on the calling thread before a call is answered, with
// no lock held, so it may block (a test holds a call there with a gate).

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "NelvaCore/Foundation/Deadline.hpp"
#include "NelvaCore/Foundation/OwnedTask.hpp"
#include "NelvaCore/Platform/Speech/SpeechAnalyzer.hpp"

namespace nelva {

class ScriptedSpeechAnalyzer;

class ScriptedSpeechBackend : public SpeechAnalysisBackend,
                              public std::enable_shared_from_this<ScriptedSpeechBackend> {
 public:
  // A result issued once an analyser has received `afterFrames` input frames in all.
  struct Step {
    std::uint64_t afterFrames = 0;
    TranscriptionResult result;
  };

  struct Script {
    // BCP 47 forms. supportedLocale answers the entry with the same form, else the first entry
    // of the same language, else none.
    std::vector<std::string> supportedLocales = {"en-US"};
    std::vector<std::string> installedLocales = {"en-US"};
    // What status() answers; none: installed for an installed locale, supported for another
    // supported one, unsupported otherwise.
    std::optional<AssetStatus> status;
    // What bestAvailableAudioFormat answers.
    std::optional<SpeechAudioFormat> bestFormat = SpeechAudioFormat::nelvaInput();
    // Issued by every analyser in order as its input arrives; volatile ones only when its
    // transcriber asked for volatile results. Steps still due at the end are not issued.
    std::vector<Step> steps;
    // Issued at finalisation, after the input has ended, by an analyser that received input
    // (one that heard nothing says nothing).
    std::vector<TranscriptionResult> finals;
    // The results stream fails with analysisFailure once this many frames have arrived.
    std::optional<std::uint64_t> failAfterFrames;

    // Thrown by the call named (null: it succeeds).
    std::exception_ptr contextFailure;
    std::exception_ptr prepareFailure;
    std::exception_ptr startFailure;
    std::exception_ptr finalizeFailure;  // the results stream ends with it too
    std::exception_ptr installFailure;   // from downloadAndInstall
    std::exception_ptr analysisFailure;  // see failAfterFrames
  };

  // The default script: en-US supported and installed, 16 kHz mono float, no results.
  ScriptedSpeechBackend();
  explicit ScriptedSpeechBackend(Script script);

  Script script() const;
  // Takes effect for the calls and analysers that follow.
  void setScript(Script script);
  // Runs with the call's log line before each call is answered.
  void setHook(std::function<void(const std::string& call)> hook);

  // Every call so far, one line each, in order.
  std::vector<std::string> calls() const;
  void clearCalls();
  // The analysers made so far, in order.
  std::vector<std::shared_ptr<ScriptedSpeechAnalyzer>> analyzers() const;

  std::optional<SpeechLocale> supportedLocale(const SpeechLocale& locale) override;
  std::vector<SpeechLocale> installedLocales() override;
  AssetStatus status(const SpeechTranscriber& module) override;
  // None when the module's locale is installed; else a request whose downloadAndInstall adds
  // the locale to the installed ones, or throws installFailure.
  std::unique_ptr<AssetInstallationRequest> assetInstallationRequest(
      const SpeechTranscriber& module) override;
  std::optional<SpeechAudioFormat> bestAvailableAudioFormat(
      const SpeechTranscriber& module) override;
  std::shared_ptr<SpeechAnalyzer> makeAnalyzer(std::shared_ptr<SpeechTranscriber> module) override;

 private:
  friend class ScriptedSpeechAnalyzer;
  friend class ScriptedInstallation;

  // Logs the call, runs the hook and gives the script as it is now.
  Script enter(const std::string& call);
  void install(const std::string& locale);

  mutable std::mutex mutex_;
  Script script_;
  std::function<void(const std::string&)> hook_;
  std::vector<std::string> calls_;
  std::vector<std::shared_ptr<ScriptedSpeechAnalyzer>> analyzers_;
};

class ScriptedSpeechAnalyzer : public SpeechAnalyzer {
 public:
  ScriptedSpeechAnalyzer(std::weak_ptr<ScriptedSpeechBackend> backend, int number,
                         std::shared_ptr<SpeechTranscriber> transcriber);
  ~ScriptedSpeechAnalyzer() override;

  // 1 for the backend's first analyser, and so on.
  int number() const { return number_; }
  const std::shared_ptr<SpeechTranscriber>& transcriber() const { return transcriber_; }

  // What it was given: every context, the format it was prepared for, every input buffer.
  std::vector<AnalysisContext> contexts() const;
  std::optional<SpeechAudioFormat> preparedFormat() const;
  std::vector<SpeechAudioBuffer> inputs() const;
  std::uint64_t framesReceived() const;
  bool started() const;
  bool finalized() const;
  bool cancelled() const;
  // Waits until at least `frames` input frames have arrived; false when the deadline came first.
  bool waitForFrames(std::uint64_t frames, Deadline deadline) const;

  void setContext(const AnalysisContext& context) override;
  void prepareToAnalyze(const SpeechAudioFormat& format) override;
  void start(AsyncStream<AnalyzerInput> input) override;
  void finalizeAndFinishThroughEndOfInput() override;
  void cancelAndFinishNow() override;

 private:
  ScriptedSpeechBackend::Script enter(const std::string& call) const;
  void run(const AsyncStream<AnalyzerInput>& input, const std::stop_token& stop,
           const ScriptedSpeechBackend::Script& script);
  void issue(const TranscriptionResult& result) const;

  const std::weak_ptr<ScriptedSpeechBackend> backend_;
  const int number_;
  const std::shared_ptr<SpeechTranscriber> transcriber_;

  mutable std::mutex mutex_;
  mutable std::condition_variable_any changed_;
  std::vector<AnalysisContext> contexts_;
  std::optional<SpeechAudioFormat> prepared_;
  std::vector<SpeechAudioBuffer> inputs_;
  std::uint64_t frames_ = 0;
  bool started_ = false;
  bool inputEnded_ = false;
  bool finalizeAsked_ = false;
  bool finalized_ = false;
  bool cancelled_ = false;
  bool resultsFailed_ = false;
  OwnedTask worker_;  // last: stopped and joined first
};

}  // namespace nelva
