#pragma once

// What the dictation pipeline's tests share: a live engine the test drives event by event
// (including one that misbehaves by keeping its stream open), a second-pass engine whose reading
// is final, and a recorder of the pipeline's outputs with readers for its cases. The speech
// models themselves cannot run here, so the engines are the scripted ones of tests/Support.

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "NelvaCore/Dictation/DictationPipeline.hpp"
#include "NelvaCore/Engines/LargeModelGate.hpp"
#include "NelvaCore/Foundation/Cancellation.hpp"
#include "NelvaCore/Foundation/Deadline.hpp"
#include "NelvaCore/Foundation/NelvaError.hpp"
#include "NelvaCore/Foundation/SpeechEngines.hpp"
#include "NelvaCore/Foundation/TaskPool.hpp"
#include "NelvaCore/Foundation/UUID.hpp"
#include "tests/Support/ScriptedSpeechEngines.hpp"
#include "tests/Support/ScriptedTextModel.hpp"
#include "tests/Support/StreamRecorder.hpp"

namespace nelva::testing {

// A live engine whose events the test yields itself. By default it keeps the contract (finish
// and cancel end the stream); it can also be told to leave the stream open after finish, as a
// broken engine would, or to go on after a cancel.
class ManualStreamingEngine : public StreamingSpeechEngine {
 public:
  struct Behaviour {
    bool finishEndsStream = true;
    bool cancelEndsStream = true;
  };

  explicit ManualStreamingEngine(SpokenLanguage language) : ManualStreamingEngine(language, {}) {}
  ManualStreamingEngine(SpokenLanguage language, Behaviour behaviour)
      : language_(language), behaviour_(behaviour) {}

  // Yields on the open stream; false without one.
  bool emit(const TranscriptEvent& event) {
    std::lock_guard lock(mutex_);
    if (!open_) return false;
    return open_->yield(event);
  }
  bool emitFinal(std::string id, const std::vector<std::string>& words) {
    return emit(TranscriptEvent::makeFinal(segment(std::move(id), words, true)));
  }
  bool emitVolatile(std::string id, const std::vector<std::string>& words) {
    return emit(TranscriptEvent::makeVolatile(segment(std::move(id), words, false)));
  }

  int starts() const {
    std::lock_guard lock(mutex_);
    return starts_;
  }
  int cancels() const {
    std::lock_guard lock(mutex_);
    return cancels_;
  }
  std::size_t samplesHeard() const {
    std::lock_guard lock(mutex_);
    return samples_;
  }

  SpokenLanguage language() const override { return language_; }
  void prepare(const RecognitionContext&) override {}
  AsyncStream<TranscriptEvent> start() override {
    std::lock_guard lock(mutex_);
    ++starts_;
    if (open_) open_->finish(CancellationError());
    open_.emplace();
    return *open_;
  }
  void append(std::span<const float> samples) override {
    std::lock_guard lock(mutex_);
    if (open_) samples_ += samples.size();
  }
  void finish() override {
    std::lock_guard lock(mutex_);
    if (!open_ || !behaviour_.finishEndsStream) return;
    open_->finish();
    open_.reset();
  }
  void cancel() override {
    std::lock_guard lock(mutex_);
    ++cancels_;
    if (!open_ || !behaviour_.cancelEndsStream) return;
    open_->finish(CancellationError());
    open_.reset();
  }

 private:
  Segment segment(std::string id, const std::vector<std::string>& words, bool isFinal) const {
    Segment s{.id = std::move(id), .words = {}, .language = language_, .isFinal = isFinal};
    for (const auto& word : words) s.words.push_back(Word{.text = word});
    return s;
  }

  const SpokenLanguage language_;
  const Behaviour behaviour_;
  mutable std::mutex mutex_;
  std::optional<AsyncStream<TranscriptEvent>> open_;
  int starts_ = 0;
  int cancels_ = 0;
  std::size_t samples_ = 0;
};

// A pipeline the test lets go of completely: when the holder goes, it waits until the last
// reference is gone (a reader or the settle task may hold one for a moment) and the shared pool
// has run what it was handed, so that no thread of the pipeline outlives the test.
class PipelineUnderTest {
 public:
  explicit PipelineUnderTest(std::shared_ptr<DictationPipeline> pipeline)
      : pipeline_(std::move(pipeline)) {}
  ~PipelineUnderTest() {
    std::weak_ptr<DictationPipeline> weak = pipeline_;
    pipeline_.reset();
    const Deadline deadline = testDeadline();
    while (!weak.expired() && !hasPassed(deadline)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(weak.expired());
    EXPECT_TRUE(TaskPool::shared().waitUntilIdle(testDeadline()));
  }
  PipelineUnderTest(const PipelineUnderTest&) = delete;
  PipelineUnderTest& operator=(const PipelineUnderTest&) = delete;

  DictationPipeline* operator->() const { return pipeline_.get(); }
  DictationPipeline& operator*() const { return *pipeline_; }

 private:
  std::shared_ptr<DictationPipeline> pipeline_;
};

inline PipelineUnderTest makePipeline(PipelineEngines engines, PipelineSettings settings = {},
                                      PersonalDictionary dictionary = {},
                                      std::optional<ProfessionVocabulary> vocabulary = {}) {
  return PipelineUnderTest(DictationPipeline::make(std::move(engines), settings,
                                                   std::move(dictionary), std::move(vocabulary)));
}

// A second-pass engine whose reading stands without a merge.
class FinalReadingBatchEngine : public ScriptedBatchEngine, public FinalReadingEngine {
 public:
  FinalReadingBatchEngine() : ScriptedBatchEngine(SpokenLanguage::bangla) {}
  bool readingIsFinal() override { return true; }
};

// An enabled entry of the user's own for both languages.
inline DictionaryEntry dictionaryEntry(std::string written, std::vector<std::string> soundsLike) {
  return DictionaryEntry{.id = makeUUID(),
                         .written = std::move(written),
                         .soundsLike = std::move(soundsLike),
                         .language = EntryLanguage::both,
                         .source = EntrySource::user,
                         .enabled = true};
}

// Silence, as many samples as asked.
inline std::vector<float> silence(std::size_t count) { return std::vector<float>(count, 0.0f); }

// The audio of n scripted words.
inline std::vector<float> wordsOfAudio(std::size_t n) {
  return silence(n * ScriptedStreamingEngine::defaultSamplesPerWord);
}

template <class Case>
const Case* as(const PipelineOutput& output) {
  return std::get_if<Case>(&output.value);
}

// The pipeline's outputs as they arrive.
class OutputLog {
 public:
  explicit OutputLog(const DictationPipeline& pipeline) : recorder_(pipeline.outputs()) {}

  std::vector<PipelineOutput> all() const { return recorder_.elements(); }

  template <class Case>
  std::vector<Case> only() const {
    std::vector<Case> found;
    for (const auto& output : recorder_.elements()) {
      if (const Case* c = as<Case>(output)) found.push_back(*c);
    }
    return found;
  }

  template <class Case>
  std::size_t count() const {
    return only<Case>().size();
  }

  // Waits until at least n outputs of the case have arrived.
  template <class Case>
  bool waitFor(std::size_t n) {
    return recorder_.waitUntil([n](const std::vector<PipelineOutput>& outputs) {
      std::size_t seen = 0;
      for (const auto& output : outputs) seen += as<Case>(output) ? 1 : 0;
      return seen >= n;
    });
  }

  bool waitUntil(const std::function<bool(const std::vector<PipelineOutput>&)>& predicate) {
    return recorder_.waitUntil(predicate);
  }

 private:
  StreamRecorder<PipelineOutput> recorder_;
};

// The words' texts of a transcript.
inline std::vector<std::string> textsOf(const LiveTranscript& transcript) {
  std::vector<std::string> texts;
  for (const auto& word : transcript.words()) texts.push_back(word.text);
  return texts;
}

}  // namespace nelva::testing
