#pragma once

// One dictation of a sound file or of the microphone, run the way the application's host runs
// one from the hotkey: the file plays through the file audio backend into AudioCapture as if it
// were the microphone, or the microphone records through PulseAudio; a hotkey press at the start
// and a release at the source's end (the file's last frame; Enter, the end of standard input,
// SIGINT or the time limit for the microphone) go to DictationMachine::reduce, and every
// effect the machine returns is carried out in order: audio start and stop, the pipeline's begin
// and finish, the live words and the pill on the terminal, the insertion (the text written to
// standard output), the clipboard (the desktop's, else a file in the data folder), messages and
// toasts (standard
// error) and the history record (the history store's file in the data folder).
//
//   TerminalView view(stderr, isatty(STDERR_FILENO));
//   DictationSource source = DictationSource::file(FileAudioBackend::open(request.file));
//   DictationHost host(request, source, view, STDOUT_FILENO);
//   bool inserted = host.run();
//   if (auto report = host.report()) ...;
//
// Thread contract: construction, run, report and destruction on one thread, which is the event
// loop: it alone reduces events, carries out effects and draws on the terminal. The audio tap
// (feeding the pipeline and the voice-activity detector), the reader of the pipeline's outputs,
// the watcher of the source's end, the deadline timer and the pipeline's finish run on threads of
// their own and only post into the loop's queue. run blocks for the length of the file (it plays
// in real time) or until the microphone is released, and then for the pipeline's finish, at most
// until the machine's deadline.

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

#include "CommandLine.hpp"
#include "NelvaCore/Dictation/AudioCapture.hpp"
#include "NelvaCore/Dictation/DictationMachine.hpp"
#include "NelvaCore/Dictation/DictationPipeline.hpp"
#include "NelvaCore/Dictation/EnergyVoiceActivity.hpp"
#include "NelvaCore/Dictation/HistoryStore.hpp"
#include "NelvaCore/Dictation/PipelineReport.hpp"
#include "NelvaCore/Engines/BanglaStackPaths.hpp"
#include "NelvaCore/Foundation/AsyncStream.hpp"
#include "NelvaCore/Foundation/Date.hpp"
#include "NelvaCore/Foundation/NelvaError.hpp"
#include "NelvaCore/Foundation/OwnedTask.hpp"
#include "NelvaCore/Platform/AudioEngine.hpp"
#include "NelvaCore/Platform/FileAudioBackend.hpp"
#include "TerminalView.hpp"

namespace nelva::host {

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

class DictationHost {
 public:
  // Where the data goes, under the data folder.
  static std::filesystem::path historyFile();
  static std::filesystem::path clipboardFile();

  // Builds the engines, the pipeline, the capture over the file and the history store; starts
  // nothing. The text goes to the file descriptor textOutput.
  DictationHost(DictateRequest request, DictationSource source, TerminalView& view, int textOutput);
  ~DictationHost();
  DictationHost(const DictationHost&) = delete;
  DictationHost& operator=(const DictationHost&) = delete;

  // Runs the dictation until the machine has nothing more to wait for: the text inserted, a
  // message shown or the press dropped. True when text was inserted.
  bool run();
  // The pipeline's report, once it finished the dictation.
  std::optional<PipelineReport> report();

 private:
  // The loop's queue holds the machine's events and the pipeline's engine failures, which the
  // loop shows before it reports them to the machine as a model that is not ready.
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
  bool writeText(const std::string& text) const;

  const DictateRequest request_;
  TerminalView& view_;
  const int textOutput_;
  const BanglaStackPaths paths_;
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

}  // namespace nelva::host
