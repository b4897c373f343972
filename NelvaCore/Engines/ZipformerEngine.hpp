#pragma once

// The streaming Bangla recogniser: a Zipformer model run in the Python sidecar, decoded with a
// beam search biased towards the user's hotwords. It serves dictation (a streaming engine with
// sentence cuts), meeting live captions (one live stream per track key) and the after-meeting
// pass (a long pass over a whole recording into timed tokens), all on one sidecar process.
//
//   auto engine = std::make_shared<ZipformerEngine>(
//       ZipformerEngine::Configuration::fromPaths(BanglaStackPaths::fromEnvironment(env)));
//   engine->prepare(context);                  // loads once; again only when the hotwords change
//   AsyncStream<TranscriptEvent> events = engine->start();
//   engine->append(samples);                   // sent in batches of `chunk` samples
//   std::optional<Segment> sentence = engine->endSentence();
//   engine->finish();                          // the last final event, then the stream ends
//   auto caption = engine->liveAudio(trackSamples, "them");
//   std::vector<PassToken> tokens = engine->longPass(recording);
//
// Thread contract: an actor. Every operation may be called from any thread; one mutex guards the
// engine's state and is never held while a sidecar request is waited on, so dictation and live
// captions from different threads interleave on the one process, each request with its own id.
// The model's life (the serial prepare, reloading, shutdown) is the shared SidecarLifecycle,
// which keeps this engine's process across reloads. Each dictation stream and each of its
// sentences is an object of its own: a reply is applied only to the stream and the sentence it
// was asked for, so one that comes back after its sentence was cut, or its stream ended, changes
// nothing. Every request after a load goes to the child that was loaded; when that child has
// gone, requests fail (and are not passed on where the operation swallows failures) until the
// next prepare loads a new one. The event stream is yielded to under the lock (which never
// waits); the consumer reads it on its own thread. Destroying the engine ends the sidecar and an
// event stream still held (with CancellationError).
//
// Bounds (Configuration): prepare waits at most `loadSeconds` for its load (and, behind another
// prepare, for that one's); start, append, cancel one request each of at most `streamSeconds`;
// endSentence and finish two; liveAudio, liveCut, liveEnd one of at most `liveSeconds`;
// longPass `longPassSeconds` plus twice the recording's duration; shutdown at most the process's
// terminate grace and a second.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "NelvaCore/Engines/BanglaStackPaths.hpp"
#include "NelvaCore/Engines/LiveWordsBackend.hpp"
#include "NelvaCore/Engines/PassToken.hpp"
#include "NelvaCore/Engines/SidecarLifecycle.hpp"
#include "NelvaCore/Engines/SidecarProcess.hpp"
#include "NelvaCore/Foundation/AsyncStream.hpp"
#include "NelvaCore/Foundation/RecognitionContext.hpp"
#include "NelvaCore/Foundation/SpeechEngines.hpp"
#include "NelvaCore/Foundation/SpeechTypes.hpp"

namespace nelva {

class ZipformerEngine : public StreamingSpeechEngine,
                        public SentenceSegmenting,
                        public LiveWordsBackend {
 public:
  struct Configuration {
    std::filesystem::path modelDirectory;        // sent as "zipformer"
    std::string python;                          // the interpreter that runs the sidecar
    int beamSize = 4;                            // sent as "beam"
    float hotwordsScore = 1.0f;                  // sent as "hotwords_score", widened to double
    std::optional<std::string> shippedHotwords;  // sent as "hotwords_file" when set
    int chunk = 1600;             // buffered samples (0.1 s) at which appended audio is sent
    double loadSeconds = 300;     // the longest a "load" may take
    double streamSeconds = 10;    // each request of the dictation stream
    double liveSeconds = 5;       // each live-caption request
    double longPassSeconds = 60;  // a long pass, plus twice the recording's duration

    // The folder "zipformer-bn" inside the paths' models folder, their interpreter and shipped
    // hotwords, and the defaults for the rest.
    static Configuration fromPaths(const BanglaStackPaths& paths);

    bool operator==(const Configuration&) const = default;
  };

  // The text of a missing model folder.
  static constexpr const char* modelName = "zipformer-bn";

  // No sidecar yet. findScript: where the sidecar script is (BanglaStackPaths::sidecarScript
  // when empty).
  explicit ZipformerEngine(Configuration configuration,
                           SidecarLifecycle::ScriptLookup findScript = {});
  ~ZipformerEngine() override;
  ZipformerEngine(const ZipformerEngine&) = delete;
  ZipformerEngine& operator=(const ZipformerEngine&) = delete;

  SpokenLanguage language() const override { return SpokenLanguage::bangla; }
  const Configuration& configuration() const { return configuration_; }

  // Loads the model with the context's hotwords (the dictionary's hotword lines, then the
  // context's hotwords that are not among them) unless the running process has exactly these
  // loaded. Throws NelvaError::modelMissing "zipformer-bn" (no model folder) or
  // "nelva_sidecar.py" (no script), or the error of "load" unchanged; a failed load stores
  // nothing.
  void prepare(const RecognitionContext& context) override;
  // A new event stream and a new recognition stream in the sidecar; a stream still held is
  // finished normally first. Throws NelvaError::engineNotReady before a successful prepare, or
  // the error of "start".
  AsyncStream<TranscriptEvent> start() override;
  // Buffers the samples while a stream is open and sends them once `chunk` have gathered;
  // returns after that request's reply. A new reading becomes a volatile event; failures of
  // "audio" lose that audio and make no event.
  void append(std::span<const float> samples) override;
  // Closes the open sentence: sends what is buffered, then "cut"; the cut's reading (or the last
  // volatile reading when the cut fails or has none) becomes a final event and is returned. The
  // next sentence gets a new id. None without an open stream.
  std::optional<Segment> endSentence() override;
  // Sends what is buffered, then "finish", yields the last final event and ends the stream
  // normally. A failed "finish" ends the stream with that error and throws it. Without an open
  // stream it only ends a held stream.
  void finish() override;
  // Drops what is buffered, sends "cancel" when a stream is open (its outcome ignored) and ends
  // the stream with CancellationError.
  void cancel() override;
  // Ends the sidecar process; its waiting requests fail. The next prepare loads again.
  void shutdown();

  // Recognises a whole recording, handed to the sidecar as a raw sample file, into tokens timed
  // from its first sample. Throws NelvaError::engineNotReady without a sidecar, the file's
  // std::system_error, or the request's error; the file is gone when it returns.
  std::vector<PassToken> longPass(std::span<const float> samples);

  // Live captions: one live stream per key, apart from dictation's stream. Without a sidecar,
  // and on any failure, they give none and start nothing.
  std::optional<std::string> liveAudio(std::span<const float> samples,
                                       const std::string& key) override;
  std::optional<std::string> liveCut(const std::string& key) override;
  void liveEnd() override;

  // A reply text cut into words at every run of whitespace (line breaks included), each with
  // start 0, end 0 and no confidence.
  static std::vector<Word> words(std::string_view text);

  // The hotword list of the last successful load (kept across shutdown); none before one.
  std::optional<std::vector<std::string>> loadedHotwords() const;
  // Whether a sidecar is held (set by a successful prepare, cleared by shutdown).
  bool hasSidecar() const;
  // How many prepares wait for another prepare to finish right now (for tests, as
  // SidecarLifecycle::waitingPrepares).
  std::size_t waitingPrepares() const;

 private:
  struct Sentence;
  struct DictationStream;
  // One batch of buffered audio taken out for sending, and the stream and sentence it is for.
  struct Batch {
    std::shared_ptr<DictationStream> stream;
    std::shared_ptr<Sentence> sentence;
    std::vector<float> samples;
  };

  // Takes the whole buffer of the stream when something is buffered; the lock is held.
  static std::optional<Batch> takeBatchLocked(const std::shared_ptr<DictationStream>& stream);
  // Sends one batch and turns a new reading into a volatile event (the flush); no lock held.
  void send(Batch batch);
  // One request of the dictation stream to the child it was started in.
  SidecarProcess::Reply streamRequest(const DictationStream& stream, const std::string& op,
                                      Json fields = Json::object());
  // One live-caption request to the loaded child; none on any failure (reported).
  std::optional<SidecarProcess::Reply> liveRequest(const std::string& op, Json fields);
  // A segment of this engine.
  static Segment segment(const std::string& id, std::string_view text, bool isFinal);

  const Configuration configuration_;
  const std::shared_ptr<SidecarLifecycle> lifecycle_;

  mutable std::mutex lock_;
  // The stream handed out by the last start while it is held; none before, and after its finish
  // or cancel.
  std::shared_ptr<DictationStream> stream_;
};

}  // namespace nelva
