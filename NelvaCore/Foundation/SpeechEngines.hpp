#pragma once

// The seams between the consumers of speech (the dictation pipeline, the sentence finalizer,
// chunk transcription, the after-meeting pass, the phone backend) and the engines that do the
// work. Consumers hold engines only through these classes, by std::shared_ptr, so that every
// engine can be replaced by a scripted one in tests. Audio is always mono 32-bit float samples at
// nelvaSampleRate.
//
//   engine->prepare(context);                    // NelvaError::modelMissing when not installed
//   AsyncStream<TranscriptEvent> events = engine->start();
//   OwnedTask reader([events](std::stop_token stop) {
//     while (auto event = events.next(stop)) show(*event);
//   });
//   engine->append(samples);
//   if (auto cutter = std::dynamic_pointer_cast<SentenceSegmenting>(engine)) {
//     std::optional<Segment> sentence = cutter->endSentence();
//   }
//   engine->finish();                            // the stream has ended when this returns
//
// Thread contract: every implementation is an actor and serialises its own calls. A consumer may
// call append, endSentence, finish and cancel from one thread while another reads the stream;
// yielding never waits for the reader. One engine serves one stream at a time.

#include <optional>
#include <span>

#include "NelvaCore/Foundation/AsyncStream.hpp"
#include "NelvaCore/Foundation/RecognitionContext.hpp"
#include "NelvaCore/Foundation/SpeechTypes.hpp"

namespace nelva {

// A live recogniser of one language.
class StreamingSpeechEngine {
 public:
  virtual ~StreamingSpeechEngine() = default;

  // The one language this engine recognises; constant for the engine's life.
  virtual SpokenLanguage language() const = 0;

  // Loads what the engine needs and takes in the context for the streams that follow; a later
  // call replaces the context. Throws NelvaError::modelMissing when something is not installed.
  virtual void prepare(const RecognitionContext& context) = 0;

  // Opens a new stream for one utterance. Call it only when no stream is open (after finish or
  // cancel of the previous one). Throws NelvaError::engineNotReady when never prepared; then no
  // stream is returned.
  //
  // Events follow TranscriptEvent's rules: volatile events carry the current reading under one
  // segment id, a final event settles that id, the next words start a new id; every segment
  // carries language(). The consumer reads the stream in one task until it ends and treats an
  // end by an error like the end of input.
  virtual AsyncStream<TranscriptEvent> start() = 0;

  // Feeds the next samples of the open stream, in order; dropped when no stream is open.
  virtual void append(std::span<const float> samples) = 0;

  // Ends the utterance: recognises what is still held, yields the remaining events (at least the
  // final event of the open segment when it has words) and ends the stream normally; returns
  // only after the stream has ended. When the engine fails here the stream ends with that error
  // and finish throws it. Without an open stream it returns at once.
  virtual void finish() = 0;

  // Drops the utterance: pending audio is discarded, no final event is yielded, the stream ends
  // with CancellationError. Without an open stream nothing happens.
  virtual void cancel() = 0;
};

// A streaming engine that can close its current sentence on demand. Consumers holding a
// StreamingSpeechEngine ask for it with std::dynamic_pointer_cast; an engine that is not one
// simply gets no sentence cuts.
class SentenceSegmenting {
 public:
  virtual ~SentenceSegmenting() = default;

  // With a stream open: settles what has been heard so far, yields it on the stream as a final
  // event, returns that same segment (final, under the open segment's id) and starts a new id for
  // what follows; the stream stays open. Without an open stream: none.
  virtual std::optional<Segment> endSentence() = 0;
};

// A streaming engine that adapts to the sound of where its audio comes from (the microphone, a
// paired phone) and keeps what it learnt per source. Consumers ask for it with
// std::dynamic_pointer_cast, as for SentenceSegmenting; an engine that is not one treats all
// audio alike.
class AudioSourceAdapting {
 public:
  // The machine's own microphone, the source of audio that names none.
  static constexpr const char* microphone = "microphone";

  virtual ~AudioSourceAdapting() = default;

  // The source of the dictations started from now on.
  virtual void useAudioSource(const std::string& source) = 0;
};

// Recognises one finished stretch of audio.
class BatchSpeechEngine {
 public:
  virtual ~BatchSpeechEngine() = default;

  // Returns one segment with a new id, the engine's language and isFinal true. Throws
  // NelvaError::engineNotReady when not loaded, NelvaError::modelMissing when the model is not
  // installed, and the engine's own errors otherwise.
  virtual Segment transcribe(std::span<const float> samples, const RecognitionContext& context) = 0;
};

// A batch engine that can load ahead of its first use.
class PreparableBatchEngine : public BatchSpeechEngine {
 public:
  // Loads the model (and starts a child process) so that the first transcribe is not slowed by
  // loading; on a loaded engine it loads nothing a second time.
  virtual void prepare() = 0;
};

}  // namespace nelva
