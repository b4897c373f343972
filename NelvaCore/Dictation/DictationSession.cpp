/*
 * Runs one dictation as an event loop. The capture callback, the pipeline's output reader, the
 * release and deadline tasks and some effects put events on the shared inputs_ stream; run takes
 * them off one at a time, has DictationMachine::reduce compute the next state and performs the
 * effects that come back. Audio takes another path, from the capture through Feed into the
 * pipeline. The pipeline's finish runs on a task of its own and leaves its report under
 * reportMutex_, and saving the history joins that task before it reads the report.
 */
#include "NelvaCore/Dictation/DictationSession.hpp"

#include <chrono>
#include <condition_variable>
#include <exception>
#include <utility>

#include "NelvaCore/Foundation/AtomicFile.hpp"
#include "NelvaCore/Foundation/Deadline.hpp"
#include "NelvaCore/Foundation/NelvaFolders.hpp"
#include "NelvaCore/Foundation/TaskPool.hpp"
#include "NelvaCore/Foundation/UUID.hpp"
#include "NelvaCore/Platform/AudioEngine.hpp"

namespace nelva {

namespace {

using namespace std::chrono_literals;

// The clock of every event of the dictation: the monotonic clock the audio taps use.
double now() { return audioHostTime(); }

// The energy detector's settings of the library's other dictation callers.
constexpr float speechThreshold = 0.01f;
constexpr double sentencePause = 0.5;

// Enough of the capture's ring for the audio of one tail; the pipeline keeps its own recording.
constexpr double captureSeconds = 60;

// The space goes in only once there is text, so "a" and "b" give "a b" and no words give an empty
// string.
std::string joined(const std::vector<Word>& words) {
  std::string text;
  for (const Word& word : words) {
    if (!text.empty()) text += ' ';
    text += word.text;
  }
  return text;
}

// An empty path means that the caller chose none. The constructor fills the defaults in while it
// initialises settings_, because history_ is built from settings_.historyFile.
DictationSessionSettings withDefaultFiles(DictationSessionSettings settings) {
  if (settings.historyFile.empty()) settings.historyFile = DictationSession::defaultHistoryFile();
  if (settings.clipboardFile.empty()) {
    settings.clipboardFile = DictationSession::defaultClipboardFile();
  }
  return settings;
}

}  // namespace

// Both callbacks hold their own reference to the backend, so it lives as long as either can still
// be called. For a file, release and drained are the same thing: the file is finished.
DictationSource DictationSource::file(std::shared_ptr<FileAudioBackend> file) {
  return {.backend = file,
          .device = std::nullopt,
          .waitForRelease =
              [file](std::stop_token stop) {
                // waitUntilFinished takes no stop token, so the wait is cut into 50 ms slices and
                // a stop is noticed after at most about one of them. The false that follows keeps
                // startAudio's release task from sending a key-up.
                while (!stop.stop_requested()) {
                  if (file->waitUntilFinished(50ms)) return true;
                }
                return false;
              },
          .waitUntilDrained =
              [file](std::chrono::milliseconds bound) { return file->waitUntilFinished(bound); }};
}

std::filesystem::path DictationSession::defaultHistoryFile() {
  return NelvaFolders::root() / "history.json";
}

std::filesystem::path DictationSession::defaultClipboardFile() {
  return NelvaFolders::root() / "clipboard.txt";
}

// The mutex stays held across append, so samples reach the pipeline in the order they were pushed,
// even while open is handing over what was held.
void DictationSession::Feed::push(DictationPipeline& pipeline, const std::vector<float>& samples) {
  std::lock_guard lock(mutex_);
  if (!open_) {
    held_.insert(held_.end(), samples.begin(), samples.end());
    return;
  }
  pipeline.append(samples);
}

// Call it only after the pipeline's begin, so that the held audio goes to that dictation. A push
// that arrives meanwhile waits for the lock and lands behind the held samples.
void DictationSession::Feed::open(DictationPipeline& pipeline) {
  std::lock_guard lock(mutex_);
  if (!held_.empty()) pipeline.append(held_);
  held_.clear();
  // clear alone keeps the capacity, and a long model load may have made the buffer large.
  held_.shrink_to_fit();
  open_ = true;
}

DictationSession::DictationSession(DictationSessionSettings settings, PipelineEngines engines,
                                   DictationSource source, DictationListener& listener)
    : settings_(withDefaultFiles(std::move(settings))),
      listener_(listener),
      source_(std::move(source)),
      sessionID_(makeUUID()),
      pipeline_(DictationPipeline::make(std::move(engines),
                                        PipelineSettings{.cleanup = settings_.cleanup})),
      voiceActivity_(speechThreshold, sentencePause),
      capture_(AudioCapture::make(captureSeconds, {.backend = source_.backend})),
      history_({}, settings_.historyFile) {
  if (source_.device) capture_->useInputDevice(source_.device);
  // An atomic, since the capture's callback writes it and historyRecord reads it on the loop's
  // thread.
  capture_->onFirstBuffer = [this](double at) { firstBufferAt_.store(at); };
  capture_->onSamples = [this](const std::vector<float>& samples) {
    // The feed gets the samples before the detector does: the pipeline caps a sentence's cut at
    // what it has recorded, so the audio should be ahead of the event that asks for the cut.
    feed_.push(*pipeline_, samples);
    for (const VoiceActivityEvent& event : voiceActivity_.accept(samples)) {
      if (const auto* ended = std::get_if<VoiceActivityEvent::SentenceEnded>(&event.value)) {
        post(DictationEvent::sentenceEnded(ended->range));
      } else {
        post(DictationEvent::speechDetected());
      }
    }
  };
}

// The order matters. The capture's callback uses feed_, voiceActivity_ and pipeline_ through this,
// and the finisher writes report_ through it, so both are ended while those members still exist.
DictationSession::~DictationSession() {
  deadline_ = OwnedTask();
  release_ = OwnedTask();
  // Stopping waits for a buffer still in the tap, so nothing reaches the feed afterwards.
  capture_->stop();
  // Joined before the pipeline is let go: the task is still inside finish or storing its report
  // until then.
  finisher_.join();
  outputReader_ = OwnedTask();
  capture_.reset();
  pipeline_.reset();
  // The engines prepare their next session in the background after a dictation; the process
  // must not end under them.
  TaskPool::shared().waitUntilIdle(deadlineAfter(30));
}

// Only queues the event. An effect may therefore post from inside the loop, and the machine sees
// the event on a later turn, after the current step's effects are done.
void DictationSession::post(DictationEvent event) const { inputs_.yield(Input(std::move(event))); }

// Blocks until the machine reaches inserted, message or idle, and returns true for inserted alone.
bool DictationSession::run() {
  // The task holds copies of the streams and the id rather than this, and starts before the first
  // event is posted. Outputs become inputs, so the machine sees them in one queue with the key and
  // audio events.
  outputReader_ = OwnedTask(
      [outputs = pipeline_->outputs(), inputs = inputs_, id = sessionID_](std::stop_token stop) {
        while (auto output = outputs.next(stop)) {
          std::visit(
              [&](const auto& value) {
                using T = std::decay_t<decltype(value)>;
                if constexpr (std::is_same_v<T, PipelineOutput::Partial>) {
                  inputs.yield(DictationEvent::partial(value.words));
                } else if constexpr (std::is_same_v<T, PipelineOutput::LanguageDecided>) {
                  inputs.yield(DictationEvent::languageDecided(value.language));
                } else if constexpr (std::is_same_v<T, PipelineOutput::Draft>) {
                  inputs.yield(DictationEvent::draftReady(id, value.text));
                } else if constexpr (std::is_same_v<T, PipelineOutput::Final>) {
                  inputs.yield(DictationEvent::finalReady(id, value.text));
                } else if constexpr (std::is_same_v<T, PipelineOutput::Failed>) {
                  inputs.yield(Input(value.error));
                }
                // The whole live transcript (Transcript) serves the pill's word animation, which a
                // terminal line has no use for: the partial words carry the same text.
              },
              output->value);
        }
      });

  // Without a fixed language this stays empty until a LanguageDecided event or a SwitchEngine
  // effect fills it, and the listener is not told a starting language.
  language_ = fixedLanguage(settings_.language);
  if (language_) listener_.startsWith(*language_);
  created_ = Date::now();
  keyDownAt_ = now();
  post(DictationEvent::hotkeyDown(keyDownAt_, sessionID_, settings_.language, false));

  while (auto input = inputs_.next()) {
    // This value stands only when the input is an engine failure: the listener gets the error
    // itself and the machine gets modelNotReady. An ordinary event overwrites it.
    DictationEvent event = DictationEvent::modelNotReady(std::nullopt);
    if (auto* failure = std::get_if<NelvaError>(&*input)) {
      listener_.engineFailed(*failure);
    } else {
      event = std::get<DictationEvent>(std::move(*input));
    }
    // Before the reduce, because the effects of this same event may save the history, which reads
    // the times noted here.
    note(event);
    auto step = DictationMachine::reduce(state_, event);
    state_ = std::move(step.state);
    // Effects run in order on this thread. One that waits, such as closeAudio or startAudio, holds
    // up the loop, and events queue until it returns.
    for (const DictationEffect& effect : step.effects) perform(effect);
    const auto kind = state_.kind();
    // Looked at after the effects, so those of the last step are still performed. Events left in
    // the queue then go unread.
    if (kind == DictationState::Kind::inserted || kind == DictationState::Kind::message ||
        kind == DictationState::Kind::idle) {
      break;
    }
  }
  return state_.kind() == DictationState::Kind::inserted;
}

// Waits for a running finish. The result is empty when no flush was started.
std::optional<PipelineReport> DictationSession::report() {
  finisher_.join();
  std::lock_guard lock(reportMutex_);
  return report_;
}

// What the history measures, as the events arrive.
void DictationSession::note(const DictationEvent& event) {
  if (const auto* up = std::get_if<DictationEvent::HotkeyUp>(&event.value)) {
    keyUpAt_ = up->at;
  } else if (const auto* partial = std::get_if<DictationEvent::Partial>(&event.value)) {
    // A partial without words does not count as the first one.
    if (!firstPartialAt_ && !partial->words.empty()) firstPartialAt_ = now();
  } else if (std::holds_alternative<DictationEvent::FinalReady>(event.value)) {
    if (!finalAt_) finalAt_ = now();
  } else if (const auto* decided = std::get_if<DictationEvent::LanguageDecided>(&event.value)) {
    // A decision only fills a gap; a fixed language stays. A SwitchEngine effect, in contrast,
    // overwrites it.
    if (!language_) language_ = decided->language;
  }
}

void DictationSession::perform(const DictationEffect& effect) {
  using Effect = DictationEffect;
  std::visit(
      [&](const auto& e) {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, Effect::CloseAudio>) {
          closeAudio(e.maxTail);
        } else if constexpr (std::is_same_v<T, Effect::PrewarmModels>) {
          pipeline_->prewarm(e.choice, /*waitForTextModel=*/false);
        } else if constexpr (std::is_same_v<T, Effect::SwitchEngine>) {
          language_ = e.language;
          pipeline_->switchLanguage(e.language, e.replayBuffer);
        } else if constexpr (std::is_same_v<T, Effect::FinalizeSentence>) {
          pipeline_->sentenceEnded(e.range);
        } else if constexpr (std::is_same_v<T, Effect::ShowPill>) {
          listener_.pill(e.phase);
        } else if constexpr (std::is_same_v<T, Effect::RenderLive>) {
          // Kept as well as shown: it is the history's raw text when there is no pipeline report.
          liveText_ = joined(e.words);
          listener_.live(liveText_);
        } else if constexpr (std::is_same_v<T, Effect::MorphChip>) {
          listener_.chip(e.language);
        } else if constexpr (std::is_same_v<T, Effect::SettleLive>) {
          listener_.settle(e.text);
        } else if constexpr (std::is_same_v<T, Effect::ShowToast>) {
          listener_.toast(e.toast);
        } else if constexpr (std::is_same_v<T, Effect::ShowMessage>) {
          listener_.message(e.message);
        } else if constexpr (std::is_same_v<T, Effect::ArmDeadline>) {
          armDeadline(e.id, e.at);
        } else if constexpr (std::is_same_v<T, Effect::Insert>) {
          insert(e.id, e.text, e.cleaned);
        } else if constexpr (std::is_same_v<T, Effect::CopyToClipboard>) {
          copyToClipboard(e.text);
        } else if constexpr (std::is_same_v<T, Effect::RememberPasteFor>) {
          listener_.rememberPasteFor(e.app);
        } else if constexpr (std::is_same_v<T, Effect::UndoInsert>) {
          // The listener's insertion is one way: typed text cannot be taken back.
          post(DictationEvent::undoRefused());
        } else if constexpr (std::is_same_v<T, Effect::SaveHistory>) {
          saveHistory(e.id, e.outcome);
        } else if constexpr (std::is_same_v<T, Effect::StartAudio>) {
          startAudio();
        } else if constexpr (std::is_same_v<T, Effect::StopAudio>) {
          stopAudio();
        } else if constexpr (std::is_same_v<T, Effect::CancelAll>) {
          pipeline_->cancel();
          stopAudio();
        } else if constexpr (std::is_same_v<T, Effect::FlushEngines>) {
          flushEngines();
        } else if constexpr (std::is_same_v<T, Effect::HidePill>) {
          listener_.hidePill();
        } else if constexpr (std::is_same_v<T, Effect::ShowLock>) {
          listener_.lockedOn();
        }
      },
      effect.value);
}

// The microphone first, so that the machine hears that audio runs, then the pipeline's
// dictation, which may wait for a model to load; the audio of that wait is held, not lost.
void DictationSession::startAudio() {
  try {
    capture_->start();
  } catch (const NelvaError& error) {
    // Only an audio failure becomes an event for the machine. Another error leaves through run to
    // its caller.
    if (!error.audioFailure()) throw;
    post(DictationEvent::audioFailed(*error.audioFailure()));
    return;
  }
  post(DictationEvent::audioStarted(now()));
  pipeline_->begin(settings_.language, std::nullopt);
  feed_.open(*pipeline_);
  // The key goes up at the source's end: the file's last frame, or the user's word.
  release_ = OwnedTask([wait = source_.waitForRelease, inputs = inputs_](std::stop_token stop) {
    // A wait that was stopped returns false and sends no key-up. The time is taken when the
    // release is seen, not when the loop gets to the event.
    if (wait(stop)) inputs.yield(Input(DictationEvent::hotkeyUp(now())));
  });
}

// Lets up to maxTail seconds of audio through, unless the source has none left to give.
void DictationSession::closeAudio(double maxTail) {
  // Samples are counted from here, so a tail of 0.5 s at 16000 samples a second ends after 8000
  // new ones. The clock bounds the wait when the capture delivers fewer, and the 10 ms drain check
  // also paces the loop.
  const std::int64_t from = capture_->samplesWritten();
  const auto tail = static_cast<std::int64_t>(maxTail * nelvaSampleRate);
  const double until = now() + maxTail;
  while (now() < until && capture_->samplesWritten() - from < tail) {
    if (source_.waitUntilDrained(10ms)) break;
  }
  stopAudio();
}

void DictationSession::stopAudio() {
  capture_->stop();
  release_ = OwnedTask();
}

// finish waits for the engines; the loop goes on meanwhile, so that the deadline can win.
void DictationSession::flushEngines() {
  // The task shares ownership of the pipeline but uses this for the report, which is why the
  // destructor joins it.
  finisher_ = OwnedTask([this, pipeline = pipeline_](std::stop_token) {
    PipelineReport report = pipeline->finish();
    std::lock_guard lock(reportMutex_);
    report_ = std::move(report);
  });
}

void DictationSession::armDeadline(const std::string& id, double at) {
  // Assigning the task replaces an earlier deadline. It captures no this, only the stream, the id
  // and the instant.
  deadline_ = OwnedTask([inputs = inputs_, id, at](std::stop_token stop) {
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    // The instant is on now()'s clock: with at 105.0 and now 103.5 it waits 1.5 s, and one already
    // past returns at once. The predicate stays false, so only the timeout or a stop ends the
    // wait, and the check below tells them apart.
    wake.wait_for(lock, stop, std::chrono::duration<double>(at - now()), [] { return false; });
    if (!stop.stop_requested()) inputs.yield(Input(DictationEvent::deadlinePassed(id)));
  });
}

// When the listener's field takes nothing there is no target.
void DictationSession::insert(const std::string& id, const std::string& text, bool cleaned) {
  // Set before the attempt, so that the history still has the text and its cleaned flag when the
  // listener refuses it.
  insertedText_ = text;
  insertedCleaned_ = cleaned;
  if (!listener_.insert(text)) {
    post(DictationEvent::noTarget(id));
    return;
  }
  insertedAt_ = now();
  post(DictationEvent::inserted(InsertionReceipt{.session = id,
                                                 .method = InsertionMethod::accessibility,
                                                 .text = text,
                                                 .appBundleID = std::nullopt,
                                                 .token = makeUUID()}));
}

// The desktop's clipboard when the listener has one; else the clipboard file, which holds what
// the user dictated and so is the user's alone.
void DictationSession::copyToClipboard(const std::string& text) {
  if (listener_.copyToDesktopClipboard(text)) return;
  const std::filesystem::path& file = settings_.clipboardFile;
  try {
    writeOwnerOnlyFile(file, text);
    listener_.copiedToFile(file);
  } catch (const std::exception& error) {
    // Reported to the listener instead of thrown, so a failed write does not end the loop.
    listener_.notCopied(file, error.what());
  }
}

void DictationSession::saveHistory(const std::string& id, const HistoryOutcome& outcome) {
  // Building the record is inside the try too, so a failure there is also told to the listener as
  // history not saved.
  try {
    history_.save(historyRecord(id, outcome));
    listener_.historySaved(settings_.historyFile);
  } catch (const std::exception& error) {
    listener_.historyNotSaved(settings_.historyFile, error.what());
  }
}

HistoryRecord DictationSession::historyRecord(const std::string& id,
                                              const HistoryOutcome& outcome) {
  // The texts come from the finished pipeline; after an insertion at the deadline its finish is
  // still running and is waited for here (it ends within its own bounds).
  const std::optional<PipelineReport> finished = report();
  HistoryRecord record{.id = id, .created = created_};
  // The report wins when there is one; otherwise the record falls back on what the loop itself
  // gathered.
  record.language = finished ? std::optional(finished->language) : language_;
  record.rawText = finished ? finished->merged : liveText_;
  record.cleanText = insertedText_;
  std::visit(
      [&](const auto& end) {
        using T = std::decay_t<decltype(end)>;
        if constexpr (std::is_same_v<T, HistoryOutcome::Inserted>) {
          record.status = HistoryRecord::Status::inserted;
          record.method = end.method;
          record.cleaned = end.cleaned;
        } else if constexpr (std::is_same_v<T, HistoryOutcome::Copied>) {
          record.status = HistoryRecord::Status::copied;
          // The flag comes from the last insert call here, whereas an Inserted outcome brings its
          // own.
          record.cleaned = insertedCleaned_;
        } else if constexpr (std::is_same_v<T, HistoryOutcome::Cancelled>) {
          record.status = HistoryRecord::Status::cancelled;
        } else {
          record.status = HistoryRecord::Status::failed;
          record.cleaned = insertedCleaned_;
        }
      },
      outcome.value);
  // Seconds, the library's unit of time.
  const double firstBuffer = firstBufferAt_.load();
  // Zero stands for no buffer, and both timings are then left unset. With the key down at 100.0,
  // the first buffer at 100.2 and the first partial at 101.0, they come to 0.2 and 0.8.
  if (firstBuffer > 0) {
    record.timings.keyDownToFirstBuffer = firstBuffer - keyDownAt_;
    if (firstPartialAt_) record.timings.firstBufferToFirstPartial = *firstPartialAt_ - firstBuffer;
  }
  // Each needs both of its instants; a dictation that ended without a key-up or a final text
  // leaves the timing unset.
  if (keyUpAt_ && finalAt_) record.timings.keyUpToFinalText = *finalAt_ - *keyUpAt_;
  if (keyUpAt_ && insertedAt_) record.timings.keyUpToInserted = *insertedAt_ - *keyUpAt_;
  if (finished) {
    // The report counts milliseconds, so 850 is stored as 0.85.
    record.timings.steps["pipelineFinish"] = finished->finishMs / 1000;
    record.timings.steps["engineFlush"] = finished->flushMs / 1000;
  }
  return record;
}

}  // namespace nelva
