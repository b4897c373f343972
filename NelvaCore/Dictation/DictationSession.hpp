#pragma once

// One dictation, run the way a host runs one from the hotkey: a press at the start and a release
// at the source's end (a sound file's last frame, or whatever the host's source waits for) go to
// DictationMachine::reduce, and every effect the machine returns is carried out in order: audio
// start and stop through AudioCapture, the pipeline's begin and finish (the audio of a model's
// load held until begin, not lost), the deadline, the insertion, the clipboard (the desktop's
// when the listener has one, else the clipboard file), and the history record in the history
// file. What is shown or typed reaches the host through its DictationListener.
//
//   struct Terminal : DictationListener { ... };               // shows and types
//   auto engines = DictationEngines::make(paths, overrides);
//   DictationSession session({.language = LanguageChoice::english}, engines,
//                            DictationSource::file(FileAudioBackend::open(path)), terminal);
//   bool inserted = session.run();
//   if (auto report = session.report()) ...;
//
// Thread contract: construction, run, report and destruction on one thread, which is the event
// loop: it alone reduces events, carries out effects and calls the listener (never from another
// thread, never under a lock of the session). The audio tap (feeding the pipeline and the
// voice-activity detector), the reader of the pipeline's outputs, the watcher of the source's
// end, the deadline timer and the pipeline's finish run on threads of their own and only post
// into the loop's queue. run blocks for the length of the source (a file plays in real time)
// and then for the pipeline's finish, at most until the machine's deadline. The destructor waits
// up to 30 s for the shared task pool, where the engines prepare their next session.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <variant>
#include <vector>

#include "NelvaCore/Dictation/AudioCapture.hpp"
#include "NelvaCore/Dictation/DictationMachine.hpp"
#include "NelvaCore/Dictation/DictationPipeline.hpp"
#include "NelvaCore/Dictation/EnergyVoiceActivity.hpp"
#include "NelvaCore/Dictation/HistoryStore.hpp"
#include "NelvaCore/Dictation/PipelineReport.hpp"
#include "NelvaCore/Foundation/AsyncStream.hpp"
#include "NelvaCore/Foundation/Date.hpp"
#include "NelvaCore/Foundation/NelvaError.hpp"
#include "NelvaCore/Foundation/OwnedTask.hpp"
#include "NelvaCore/Platform/AudioEngine.hpp"
#include "NelvaCore/Platform/FileAudioBackend.hpp"

namespace nelva {

// Where a dictation's audio comes from and what lets the key up.
struct DictationSource {
  std::shared_ptr<AudioBackend> backend;
  std::optional<std::uint32_t> device;  // none: the backend's default input
  // Blocks until the key should go up: true then, false when the stop came first. Runs on a
  // thread of its own.
  std::function<bool(std::stop_token)> waitForRelease;
  // Blocks up to the time given for the source to have given everything it has: true when it
  // has (a file played to its end), so that the tail need not be waited for.
  std::function<bool(std::chrono::milliseconds)> waitUntilDrained;

  // A sound file played as the microphone; released at its last frame.
  static DictationSource file(std::shared_ptr<FileAudioBackend> file);
};

// What the host shows and does for a dictation. Every call comes from the session's loop thread,
// in the order of the machine's effects.
class DictationListener {
 public:
  virtual ~DictationListener() = default;

  // The language the dictation starts with, when the choice fixes one; before anything else.
  virtual void startsWith(SpokenLanguage language) = 0;
  virtual void pill(PillPhase phase) = 0;
  virtual void hidePill() = 0;
  // The live words so far, joined by spaces.
  virtual void live(const std::string& words) = 0;
  virtual void chip(SpokenLanguage language) = 0;
  virtual void settle(const std::string& text) = 0;
  virtual void toast(const ToastKind& toast) = 0;
  virtual void message(const MessageID& message) = 0;
  // The dictation is locked on: the next press ends it.
  virtual void lockedOn() = 0;
  // A failure of the pipeline's engines; the machine then hears of a model that is not ready.
  virtual void engineFailed(const NelvaError& error) = 0;

  // Types the text where it goes; false when nothing took it (there is no target). The
  // insertion is one way: an undo is refused.
  virtual bool insert(const std::string& text) = 0;
  // The method of insertion that worked for the app is to be used for it from now on.
  virtual void rememberPasteFor(const std::string& app) = 0;
  // The desktop's clipboard, when the host has one: true when it took the text. On false the
  // session keeps the text in the clipboard file and says how that went.
  virtual bool copyToDesktopClipboard(const std::string& text) = 0;
  virtual void copiedToFile(const std::filesystem::path& file) = 0;
  virtual void notCopied(const std::filesystem::path& file, const std::string& why) = 0;

  virtual void historySaved(const std::filesystem::path& file) = 0;
  virtual void historyNotSaved(const std::filesystem::path& file, const std::string& why) = 0;
};

struct DictationSessionSettings {
  LanguageChoice language = LanguageChoice::english;
  CleanupLevel cleanup = CleanupLevel::clean;
  // The history store's file and the clipboard file; empty: DictationSession's defaults.
  std::filesystem::path historyFile;
  std::filesystem::path clipboardFile;
};

class DictationSession {
 public:
  // Where the data goes by default, under the data folder.
  static std::filesystem::path defaultHistoryFile();
  static std::filesystem::path defaultClipboardFile();

  // Builds the pipeline over the engines, the capture over the source and the history store
  // (reading its file); starts nothing. The listener outlives the session.
  DictationSession(DictationSessionSettings settings, PipelineEngines engines,
                   DictationSource source, DictationListener& listener);
  ~DictationSession();
  DictationSession(const DictationSession&) = delete;
  DictationSession& operator=(const DictationSession&) = delete;

  // Runs the dictation until the machine has nothing more to wait for: the text inserted, a
  // message shown or the press dropped. True when text was inserted. Once only.
  bool run();
  // The pipeline's report, once it finished the dictation (waits for its finish when it runs).
  std::optional<PipelineReport> report();

 private:
  // The loop's queue holds the machine's events and the pipeline's engine failures, which the
  // loop passes on before it reports them to the machine as a model that is not ready.
  using Input = std::variant<DictationEvent, NelvaError>;

  // The capture's samples on their way to the pipeline. Until the dictation has begun they are
  // held (begin starts the dictation's recording afresh), then handed over in one append, then
  // passed straight through; the lock keeps the held audio ahead of newer buffers.
  class Feed {
   public:
    void push(DictationPipeline& pipeline, const std::vector<float>& samples);
    void open(DictationPipeline& pipeline);

   private:
    std::mutex mutex_;
    bool open_ = false;
    std::vector<float> held_;
  };

  void post(DictationEvent event) const;
  void perform(const DictationEffect& effect);
  void note(const DictationEvent& event);

  void startAudio();
  void closeAudio(double maxTail);
  void stopAudio();
  void flushEngines();
  void armDeadline(const std::string& id, double at);
  void insert(const std::string& id, const std::string& text, bool cleaned);
  void copyToClipboard(const std::string& text);
  void saveHistory(const std::string& id, const HistoryOutcome& outcome);
  HistoryRecord historyRecord(const std::string& id, const HistoryOutcome& outcome);

  const DictationSessionSettings settings_;
  DictationListener& listener_;
  const DictationSource source_;
  const std::string sessionID_;
  AsyncStream<Input> inputs_;
  std::shared_ptr<DictationPipeline> pipeline_;
  EnergyVoiceActivity voiceActivity_;
  Feed feed_;
  std::shared_ptr<AudioCapture> capture_;
  InMemoryHistoryStore history_;

  // The loop's own.
  DictationState state_ = DictationState::initial();
  Date created_;
  double keyDownAt_ = 0;
  std::optional<double> keyUpAt_;
  std::optional<double> firstPartialAt_;
  std::optional<double> finalAt_;
  std::optional<double> insertedAt_;
  std::optional<SpokenLanguage> language_;
  std::string liveText_;
  std::string insertedText_;
  bool insertedCleaned_ = false;

  std::atomic<double> firstBufferAt_{0};  // 0 until the tap has handled the first buffer
  std::mutex reportMutex_;
  std::optional<PipelineReport> report_;

  // Last, so that they are stopped and joined before what they use goes.
  OwnedTask finisher_;
  OwnedTask deadline_;
  OwnedTask release_;
  OwnedTask outputReader_;
};

}  // namespace nelva
