/*
 * Plays a script in place of recognition and logs how it is driven. The overridden operations go
 * through enter, which logs the call, runs the hook and returns a copy of the script, so the rest
 * of that call works from one snapshot. An analyser's start gives the input to a worker that
 * counts frames, keeps buffers and issues the steps that fall due; finalising waits for that
 * worker, then issues the finals and ends the results, while cancelling stops it. Each object
 * guards its changing state with its own mutex, and analysers hold the backend weakly because the
 * backend keeps them alive.
 */
#include "NelvaCore/Platform/Speech/ScriptedSpeechBackend.hpp"

#include <algorithm>
#include <utility>

#include "NelvaCore/Foundation/Cancellation.hpp"

namespace nelva {

namespace {

// A preset replaces the list of options. Otherwise the options that are on are listed, as in
// "[volatileResults audioTimeRange]", or "[]" when none is.
std::string optionsText(const SpeechTranscriber& module) {
  if (module.preset()) return "[" + std::string(toString(*module.preset())) + "]";
  std::string text;
  const auto add = [&](bool on, const char* name) {
    if (!on) return;
    if (!text.empty()) text += ' ';
    text += name;
  };
  add(module.options().volatileResults, "volatileResults");
  add(module.options().audioTimeRange, "audioTimeRange");
  add(module.options().transcriptionConfidence, "transcriptionConfidence");
  return "[" + text + "]";
}

std::string joined(const std::vector<std::string>& strings) {
  std::string text;
  for (const std::string& s : strings) {
    if (!text.empty()) text += '|';
    text += s;
  }
  return text;
}

// Entries are parsed before comparing, so equality is SpeechLocale's and not that of the text.
bool contains(const std::vector<std::string>& list, const SpeechLocale& locale) {
  return std::any_of(list.begin(), list.end(),
                     [&](const std::string& entry) { return SpeechLocale(entry) == locale; });
}

}  // namespace

// Stands outside the unnamed namespace because the header befriends nelva::ScriptedInstallation;
// inside it this would be another class, without access to enter and install.
class ScriptedInstallation : public AssetInstallationRequest {
 public:
  ScriptedInstallation(std::weak_ptr<ScriptedSpeechBackend> backend, std::string locale)
      : backend_(std::move(backend)), locale_(std::move(locale)) {}

  void downloadAndInstall() override {
    auto backend = backend_.lock();
    // A request can outlive its backend; it then does nothing and logs nothing.
    if (!backend) return;
    // The script is taken when the installation runs, so an installFailure set after the request
    // was made still applies.
    const auto script = backend->enter("downloadAndInstall " + locale_);
    if (script.installFailure) std::rethrow_exception(script.installFailure);
    backend->install(locale_);
  }

 private:
  std::weak_ptr<ScriptedSpeechBackend> backend_;
  std::string locale_;
};

ScriptedSpeechBackend::ScriptedSpeechBackend() : ScriptedSpeechBackend(Script{}) {}

ScriptedSpeechBackend::ScriptedSpeechBackend(Script script) : script_(std::move(script)) {}

ScriptedSpeechBackend::Script ScriptedSpeechBackend::script() const {
  std::lock_guard lock(mutex_);
  return script_;
}

void ScriptedSpeechBackend::setScript(Script script) {
  std::lock_guard lock(mutex_);
  script_ = std::move(script);
}

void ScriptedSpeechBackend::setHook(std::function<void(const std::string&)> hook) {
  std::lock_guard lock(mutex_);
  hook_ = std::move(hook);
}

std::vector<std::string> ScriptedSpeechBackend::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

void ScriptedSpeechBackend::clearCalls() {
  std::lock_guard lock(mutex_);
  calls_.clear();
}

std::vector<std::shared_ptr<ScriptedSpeechAnalyzer>> ScriptedSpeechBackend::analyzers() const {
  std::lock_guard lock(mutex_);
  return analyzers_;
}

ScriptedSpeechBackend::Script ScriptedSpeechBackend::enter(const std::string& call) {
  // The hook is copied out so that it runs unlocked. The mutex is not recursive, so a hook calling
  // script() or calls() under the lock would deadlock.
  std::function<void(const std::string&)> hook;
  {
    std::lock_guard lock(mutex_);
    calls_.push_back(call);
    hook = hook_;
  }
  if (hook) hook(call);
  // Locked again after the hook, so a script set by the hook already answers this call.
  std::lock_guard lock(mutex_);
  return script_;
}

void ScriptedSpeechBackend::install(const std::string& locale) {
  std::lock_guard lock(mutex_);
  // Check and insertion share one lock, so installing a locale twice leaves one entry. The change
  // goes into script_ itself, and a later setScript replaces it.
  if (!contains(script_.installedLocales, SpeechLocale(locale))) {
    script_.installedLocales.push_back(locale);
  }
}

std::optional<SpeechLocale> ScriptedSpeechBackend::supportedLocale(const SpeechLocale& locale) {
  const Script script = enter("supportedLocale " + locale.bcp47());
  // The whole list is searched for an exact match first. With en-US and en-GB listed, a single
  // pass that accepted the language would answer en-US to a request for en-GB.
  for (const std::string& entry : script.supportedLocales) {
    if (SpeechLocale(entry) == locale) return SpeechLocale(entry);
  }
  for (const std::string& entry : script.supportedLocales) {
    const SpeechLocale supported(entry);
    // The check for an empty language keeps a locale without one from matching an entry that also
    // has none.
    if (!locale.language().empty() && supported.language() == locale.language()) return supported;
  }
  return std::nullopt;
}

std::vector<SpeechLocale> ScriptedSpeechBackend::installedLocales() {
  const Script script = enter("installedLocales");
  std::vector<SpeechLocale> locales;
  for (const std::string& entry : script.installedLocales) locales.emplace_back(entry);
  return locales;
}

AssetStatus ScriptedSpeechBackend::status(const SpeechTranscriber& module) {
  const Script script = enter("status " + module.locale().bcp47());
  if (script.status) return *script.status;
  // Installed is tested first because a locale may be in both lists, as en-US is by default. There
  // is no fallback by language: under the default script en-GB is unsupported here, though
  // supportedLocale answers en-US for it.
  if (contains(script.installedLocales, module.locale())) return AssetStatus::installed;
  if (contains(script.supportedLocales, module.locale())) return AssetStatus::supported;
  return AssetStatus::unsupported;
}

std::unique_ptr<AssetInstallationRequest> ScriptedSpeechBackend::assetInstallationRequest(
    const SpeechTranscriber& module) {
  const Script script = enter("assetInstallationRequest " + module.locale().bcp47());
  if (contains(script.installedLocales, module.locale())) return nullptr;
  // The weak pointer is empty unless a shared_ptr owns the backend, and the request would then do
  // nothing.
  return std::make_unique<ScriptedInstallation>(weak_from_this(), module.locale().bcp47());
}

std::optional<SpeechAudioFormat> ScriptedSpeechBackend::bestAvailableAudioFormat(
    const SpeechTranscriber& module) {
  return enter("bestAvailableAudioFormat " + module.locale().bcp47()).bestFormat;
}

std::shared_ptr<SpeechAnalyzer> ScriptedSpeechBackend::makeAnalyzer(
    std::shared_ptr<SpeechTranscriber> module) {
  int number;
  {
    std::lock_guard lock(mutex_);
    // The log line needs the number before the analyser exists. The lock ends here because enter
    // takes the same mutex.
    number = static_cast<int>(analyzers_.size()) + 1;
  }
  // The text is built while module is still held; it is moved into the analyser below.
  enter("makeAnalyzer " + std::to_string(number) + " " + module->locale().bcp47() + " " +
        optionsText(*module));
  auto analyzer =
      std::make_shared<ScriptedSpeechAnalyzer>(weak_from_this(), number, std::move(module));
  std::lock_guard lock(mutex_);
  analyzers_.push_back(analyzer);
  return analyzer;
}

ScriptedSpeechAnalyzer::ScriptedSpeechAnalyzer(std::weak_ptr<ScriptedSpeechBackend> backend,
                                               int number,
                                               std::shared_ptr<SpeechTranscriber> transcriber)
    : backend_(std::move(backend)), number_(number), transcriber_(std::move(transcriber)) {}

ScriptedSpeechAnalyzer::~ScriptedSpeechAnalyzer() {
  // The worker uses this object's members, so it is joined before they go. The results end
  // afterwards, when it can issue nothing more.
  worker_.requestStop();
  worker_.join();
  transcriber_->results().finish();
}

ScriptedSpeechBackend::Script ScriptedSpeechAnalyzer::enter(const std::string& call) const {
  auto backend = backend_.lock();
  // The number ends the log line, as in "start 2". Once the backend is gone the default script
  // applies, with no failures, steps or finals.
  return backend ? backend->enter(call + " " + std::to_string(number_))
                 : ScriptedSpeechBackend::Script{};
}

std::vector<AnalysisContext> ScriptedSpeechAnalyzer::contexts() const {
  std::lock_guard lock(mutex_);
  return contexts_;
}

std::optional<SpeechAudioFormat> ScriptedSpeechAnalyzer::preparedFormat() const {
  std::lock_guard lock(mutex_);
  return prepared_;
}

std::vector<SpeechAudioBuffer> ScriptedSpeechAnalyzer::inputs() const {
  std::lock_guard lock(mutex_);
  return inputs_;
}

std::uint64_t ScriptedSpeechAnalyzer::framesReceived() const {
  std::lock_guard lock(mutex_);
  return frames_;
}

bool ScriptedSpeechAnalyzer::started() const {
  std::lock_guard lock(mutex_);
  return started_;
}

bool ScriptedSpeechAnalyzer::finalized() const {
  std::lock_guard lock(mutex_);
  return finalized_;
}

bool ScriptedSpeechAnalyzer::cancelled() const {
  std::lock_guard lock(mutex_);
  return cancelled_;
}

bool ScriptedSpeechAnalyzer::waitForFrames(std::uint64_t frames, Deadline deadline) const {
  std::unique_lock lock(mutex_);
  // Returns at once when enough frames are already in; at the deadline the count is tested a last
  // time and decides the answer.
  return changed_.wait_until(lock, deadline, [&] { return frames_ >= frames; });
}

void ScriptedSpeechAnalyzer::setContext(const AnalysisContext& context) {
  const auto script = enter("setContext [" + joined(context.generalStrings()) + "]");
  // A failing call is still in the log, but its context is not kept.
  if (script.contextFailure) std::rethrow_exception(script.contextFailure);
  std::lock_guard lock(mutex_);
  contexts_.push_back(context);
}

void ScriptedSpeechAnalyzer::prepareToAnalyze(const SpeechAudioFormat& format) {
  const auto script = enter("prepareToAnalyze " + format.description());
  if (script.prepareFailure) std::rethrow_exception(script.prepareFailure);
  std::lock_guard lock(mutex_);
  prepared_ = format;
}

void ScriptedSpeechAnalyzer::start(AsyncStream<AnalyzerInput> input) {
  const auto script = enter("start");
  // Thrown before started_ is set, so a scripted failure leaves the analyser free to be started
  // later.
  if (script.startFailure) std::rethrow_exception(script.startFailure);
  std::lock_guard lock(mutex_);
  if (started_) throw SpeechAnalysisError("the analysis has already started");
  started_ = true;
  // The worker keeps its own copy of the script, so a later setScript does not alter its steps.
  // worker_ is assigned under the mutex because cancelAndFinishNow moves it out under the same
  // one.
  worker_ = OwnedTask([this, input, script](std::stop_token stop) { run(input, stop, script); });
}

void ScriptedSpeechAnalyzer::issue(const TranscriptionResult& result) const {
  // Final results pass regardless of the transcriber's options.
  if (!result.isFinal && !transcriber_->options().volatileResults) return;
  transcriber_->results().yield(result);
}

void ScriptedSpeechAnalyzer::run(const AsyncStream<AnalyzerInput>& input,
                                 const std::stop_token& stop,
                                 const ScriptedSpeechBackend::Script& script) {
  std::size_t nextStep = 0;
  while (auto item = input.next(stop)) {
    std::uint64_t frames;
    {
      std::lock_guard lock(mutex_);
      frames_ += item->buffer.frameLength();
      frames = frames_;
      inputs_.push_back(std::move(item->buffer));
    }
    changed_.notify_all();
    // Tested before the steps, so the buffer that reaches the limit issues none of its own. With a
    // limit and a step both at 1600, a first buffer of 1600 frames ends the results without that
    // step.
    if (script.failAfterFrames && frames >= *script.failAfterFrames) {
      transcriber_->results().finish(script.analysisFailure);
      {
        std::lock_guard lock(mutex_);
        // Set after the stream has ended, so a finalisation woken by it finds the results already
        // finished.
        resultsFailed_ = true;
      }
      changed_.notify_all();
      return;
    }
    // One buffer may make several steps due: with steps at 800 and 1600, a buffer of 1600 frames
    // issues both. They go in list order, so a step waits behind an earlier one that needs more
    // frames.
    while (nextStep < script.steps.size() && script.steps[nextStep].afterFrames <= frames) {
      issue(script.steps[nextStep++].result);
    }
  }
  {
    std::lock_guard lock(mutex_);
    // Reached after the last due step was issued, which puts the finals behind all of the steps. A
    // stop request that ends the loop leads here too.
    inputEnded_ = true;
  }
  changed_.notify_all();
}

void ScriptedSpeechAnalyzer::finalizeAndFinishThroughEndOfInput() {
  const auto script = enter("finalize");
  std::unique_lock lock(mutex_);
  finalizeAsked_ = true;
  // Without a start no worker would set inputEnded_, and the wait could last until a cancel.
  if (started_) {
    changed_.wait(lock, [this] { return inputEnded_ || cancelled_ || resultsFailed_; });
  }
  // Cancelling wins over the other outcomes and ends the results itself, so no finals are issued.
  if (cancelled_) return;
  if (resultsFailed_) {
    if (script.analysisFailure) std::rethrow_exception(script.analysisFailure);
    return;
  }
  finalized_ = true;
  // Read under the lock, which is then released so that a reader of the results can call this
  // analyser's accessors while finals are issued.
  const bool heard = frames_ > 0;
  lock.unlock();
  // finalized_ is already true here, so finalized() reports true even when this failure is thrown;
  // the finals are skipped.
  if (script.finalizeFailure) {
    transcriber_->results().finish(script.finalizeFailure);
    std::rethrow_exception(script.finalizeFailure);
  }
  if (heard) {
    for (const TranscriptionResult& result : script.finals) issue(result);
  }
  transcriber_->results().finish();
}

void ScriptedSpeechAnalyzer::cancelAndFinishNow() {
  enter("cancel");
  OwnedTask worker;
  {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
    // Moved out so that the join happens without the mutex. The worker needs it to record a
    // buffer, and joining while holding it could deadlock.
    worker = std::move(worker_);
  }
  // Wakes a finalisation still waiting for the end of input, which then returns without issuing
  // finals.
  changed_.notify_all();
  worker.requestStop();
  worker.join();
  transcriber_->results().finish();
}

}  // namespace nelva
