#pragma once

// The state of one dictation inside DictationPipeline, shared by the pipeline's sources and
// used nowhere else. Every field is guarded by the pipeline's mutex.
//
// Each dictation is an object of its own, made by begin (and cancel), so that an operation that
// waited while a newer dictation began still finds its own transcript, finals, finalizer and
// report, and can tell from the pipeline's current dictation that it no longer owns the output
// stream or the recorded audio.

#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "NelvaCore/Dictation/DictationPipeline.hpp"
#include "NelvaCore/Dictation/LiveTranscript.hpp"
#include "NelvaCore/Dictation/PipelineReport.hpp"
#include "NelvaCore/Dictation/SentenceFinalizer.hpp"
#include "NelvaCore/Foundation/AsyncStream.hpp"
#include "NelvaCore/Foundation/OwnedTask.hpp"
#include "NelvaCore/Foundation/RecognitionContext.hpp"
#include "NelvaCore/Foundation/SpeechEngines.hpp"

namespace nelva {

// The task that reads one started engine's events.
struct DictationPipeline::Reader {
  SpokenLanguage language = SpokenLanguage::english;
  std::uint64_t stream = 0;  // the identity of the engine start it reads
  std::shared_ptr<StreamingSpeechEngine> engine;
  // Finished by the task when its loop is over, however it ended; finish waits on it with a
  // deadline (a task can only be joined without one).
  AsyncStream<int> ended;
  OwnedTask task;  // last: stopped and joined first
};

struct DictationPipeline::Dictation {
  // A started engine and the identity of that start: events of an older start of the same
  // engine (cancelled by a switch with replay) are not this one's.
  struct Active {
    std::shared_ptr<StreamingSpeechEngine> engine;
    std::uint64_t stream = 0;
  };
  struct FinalText {
    std::string segment;
    std::string text;
  };

  explicit Dictation(std::uint64_t number) : number(number) {}
  // Stops its tasks and joins them (they end promptly once stopped), and hands the finalizer to
  // the shared pool. Never run with the pipeline's mutex held: a task may be waiting for it.
  ~Dictation();
  Dictation(const Dictation&) = delete;
  Dictation& operator=(const Dictation&) = delete;

  const std::uint64_t number;
  std::optional<SpokenLanguage> language;
  std::shared_ptr<const RecognitionContext> context = std::make_shared<const RecognitionContext>();
  LiveTranscript transcript;
  std::map<SpokenLanguage, Active> active;
  std::vector<std::unique_ptr<Reader>> readers;
  std::shared_ptr<SentenceFinalizer> finalizer;
  std::uint64_t finalizerNumber = 0;  // which of this dictation's finalizers is the current one
  std::int64_t sentenceStart = 0;
  std::vector<FinalText> finals;
  // The segments whose sentence already went to the second pass.
  std::set<std::string> submittedSegments;
  PipelineReport report;
  bool finalEmitted = false;
  // Settle tasks of finalizers a switch replaced: stopped, joined with the dictation.
  std::vector<OwnedTask> retiredTasks;
  OwnedTask settleTask;
};

// Closes the finalizer and lets it go on the shared pool. Destroying a finalizer waits for its
// running batch, and that batch may be waiting for the pipeline's mutex or be the very thread
// that lets the last reference go.
void releaseFinalizer(std::shared_ptr<SentenceFinalizer> finalizer);

// Marks the calling thread, while it lives, as one of a pipeline's own tasks (an engine reader,
// the settle task, the second pass on the finalizer's thread). A pipeline whose last reference
// goes on such a thread is destroyed on the shared pool instead: its destruction joins these
// tasks, so it must not run on one of them.
class PipelineTaskScope {
 public:
  PipelineTaskScope();
  ~PipelineTaskScope();
  PipelineTaskScope(const PipelineTaskScope&) = delete;
  PipelineTaskScope& operator=(const PipelineTaskScope&) = delete;
  // Whether the calling thread is inside such a scope.
  static bool active();

 private:
  bool outer_;
};

// The text of a caught failure: what() of a standard exception, else "unknown error".
std::string describeFailure(std::exception_ptr thrown);

// The name a debug line and a missing-engine error give the language: its case name.
std::string languageName(SpokenLanguage language);

}  // namespace nelva
