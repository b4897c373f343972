#pragma once

// In-memory speech engines for tests. They keep every rule of the engine contracts (prepare
// before start, one open stream, drop audio without a stream, finish and cancel, sentence cuts),
// recognise words from a script instead of audio, and let a test inject failures, hold a call
// in flight and read back what they were asked.
//
//   auto engine = std::make_shared<ScriptedSegmentingEngine>(SpokenLanguage::bangla,
//                                                            std::vector<std::string>{"ami",
//                                                            "jabo"});
//   engine->prepare({});
//   StreamRecorder<TranscriptEvent> events(engine->start());
//   engine->append(std::vector<float>(2 * ScriptedStreamingEngine::defaultSamplesPerWord));
//   engine->finish();     // volatile "ami", volatile "ami jabo", final "ami jabo"
//
// Recognition: every samplesPerWord samples of an open stream make the engine hear the next
// scripted word (none once the script is used up: silence), and each heard word yields a volatile
// event with the open segment's words so far. A flush (finish, endSentence) hears one more word
// for a shorter remainder of audio. Word times are seconds from the start of the utterance.
//
// Like the real engines these are actors: one mutex, never held while a call waits at a gate.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "NelvaCore/Foundation/AsyncStream.hpp"
#include "NelvaCore/Foundation/RecognitionContext.hpp"
#include "NelvaCore/Foundation/SpeechEngines.hpp"
#include "NelvaCore/Foundation/SpeechTypes.hpp"
#include "tests/Support/CallGate.hpp"

namespace nelva::testing {

class ScriptedStreamingEngine : public StreamingSpeechEngine {
 public:
  static constexpr std::size_t defaultSamplesPerWord = 1600;  // 0.1 s

  explicit ScriptedStreamingEngine(SpokenLanguage language, std::vector<std::string> words = {},
                                   std::size_t samplesPerWord = defaultSamplesPerWord);

  // The script.
  // Adds words to hear after those still scripted.
  void hear(std::vector<std::string> words);
  // Every later prepare throws the error (none: prepare succeeds again).
  void failPrepare(std::exception_ptr error);
  // Every later start throws the error (none: start succeeds again).
  void failStart(std::exception_ptr error);
  // The next finish of an open stream ends the stream with the error and throws it.
  void failNextFinish(std::exception_ptr error);
  // Ends the open stream with the error now, as a recogniser that crashed; later audio is dropped.
  void failStream(std::exception_ptr error);
  // Calls of prepare and finish wait at these gates (open at first).
  CallGate& prepareGate() { return prepareGate_; }
  CallGate& finishGate() { return finishGate_; }

  // What happened.
  struct Counts {
    int prepares = 0;
    int starts = 0;
    int appends = 0;
    int finishes = 0;
    int cancels = 0;
    int endSentences = 0;
    std::size_t samplesHeard = 0;    // appended while a stream was open
    std::size_t samplesDropped = 0;  // appended without an open stream
    bool operator==(const Counts&) const = default;
  };
  Counts counts() const;
  // The context of every prepare that succeeded, in order.
  std::vector<RecognitionContext> contexts() const;
  bool isPrepared() const;
  bool isStreamOpen() const;
  std::size_t wordsLeft() const;

  // The contract.
  SpokenLanguage language() const override { return language_; }
  void prepare(const RecognitionContext& context) override;
  AsyncStream<TranscriptEvent> start() override;
  void append(std::span<const float> samples) override;
  void finish() override;
  void cancel() override;

 protected:
  // endSentence of the segmenting engine.
  std::optional<Segment> closeSentence();

 private:
  struct Open {
    AsyncStream<TranscriptEvent> stream;
    std::uint64_t session = 0;
    std::string segmentID;
    std::vector<Word> words;
    std::size_t pending = 0;   // samples not yet making a word
    std::size_t position = 0;  // samples consumed in this utterance
  };

  // Hears the next scripted word over `samples` samples; true when there was one.
  bool hearWord(Open& open, std::size_t samples);
  // Hears a word for whatever audio is pending.
  void flush(Open& open);
  Segment segment(const Open& open, bool isFinal) const;

  const SpokenLanguage language_;
  const std::size_t samplesPerWord_;
  CallGate prepareGate_;
  CallGate finishGate_;

  mutable std::mutex mutex_;
  std::deque<std::string> script_;
  std::exception_ptr prepareFailure_;
  std::exception_ptr startFailure_;
  std::exception_ptr finishFailure_;
  bool prepared_ = false;
  std::vector<RecognitionContext> contexts_;
  std::optional<Open> open_;
  std::uint64_t sessions_ = 0;
  Counts counts_;
};

// The same engine, also able to close its sentence on demand.
class ScriptedSegmentingEngine : public ScriptedStreamingEngine, public SentenceSegmenting {
 public:
  using ScriptedStreamingEngine::ScriptedStreamingEngine;
  std::optional<Segment> endSentence() override { return closeSentence(); }
};

// A batch recogniser whose readings are scripted, one per transcribe, in order; with nothing
// scripted it hears nothing (a segment without words). Readings are cut into words at ASCII
// whitespace, with times 0 and no confidence, as the sidecar recognisers do.
class ScriptedBatchEngine : public PreparableBatchEngine {
 public:
  enum class Loading {
    lazy,             // transcribe loads the model when it is not loaded yet
    requiresPrepare,  // transcribe throws engineNotReady until prepare has loaded it
  };

  explicit ScriptedBatchEngine(SpokenLanguage language, Loading loading = Loading::lazy);

  // The script.
  void answer(std::string reading);
  void answerFailure(std::exception_ptr error);
  // Every later prepare (and lazy load) throws the error (none: loading succeeds again).
  void failPrepare(std::exception_ptr error);
  // Forgets the loaded model, as a shut-down engine.
  void unload();
  // Calls of transcribe wait at this gate (open at first) after they were counted.
  CallGate& transcribeGate() { return transcribeGate_; }

  // What happened.
  struct Request {
    std::vector<float> samples;
    RecognitionContext context;
  };
  std::vector<Request> requests() const;
  int prepares() const;
  // How many times the model was loaded.
  int loads() const;

  SpokenLanguage language() const { return language_; }

  // The contract.
  Segment transcribe(std::span<const float> samples, const RecognitionContext& context) override;
  void prepare() override;

 private:
  struct Answer {
    std::string reading;
    std::exception_ptr failure;
  };

  // Loads unless loaded; throws the prepare failure. Called with the mutex held.
  void load();

  const SpokenLanguage language_;
  const Loading loading_;
  CallGate transcribeGate_;

  mutable std::mutex mutex_;
  std::deque<Answer> answers_;
  std::exception_ptr prepareFailure_;
  bool loaded_ = false;
  int prepares_ = 0;
  int loads_ = 0;
  std::vector<Request> requests_;
};

// The words of a reading cut at ASCII whitespace, times 0, no confidence.
std::vector<Word> wordsOf(const std::string& reading);

}  // namespace nelva::testing
