#pragma once

// The English reading of one finished buffer of meeting audio, word by word with times and
// confidences, on the system's speech analysis (on Linux, pocketsphinx with Debian's US English
// model). It is not live: each call recognises a whole buffer with final results only, on an
// analyser of its own. Each recogniser made with the machine's backend for finished audio has a
// backend of its own (SpeechAnalysisBackend::forFinishedAudio), which lends each analyser a model
// loaded before when one is free, so a model is loaded once per recognition running at a time,
// and reads each buffer whole, normalised by its own cepstral mean, so a buffer's words do not
// depend on the buffers recognised before it or beside it.
//
//   auto recognizer = std::make_shared<EnglishChunkRecognizer>("en-US");
//   recognizer->prepare(dictionary, {"Quennavale"});   // NelvaError::modelMissing("en-US")
//   for (const TimedWord& word : recognizer->recognize(samples)) ...   // 16 kHz mono float
//
// Thread contract: an actor. Every operation may be called from any thread; one mutex guards
// the locale and the contextual strings and is never held while the analysis works, so two
// recognitions may run at once, each on its own transcriber and analyser. prepare blocks while
// the locale's assets are looked up; recognize blocks while a model loads (about half a second,
// when no loaded one is free) and until the whole buffer has been analysed (a fraction of its
// length).

#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "NelvaCore/Foundation/DictionaryEntry.hpp"
#include "NelvaCore/Meetings/Capture/ChunkLanguage.hpp"
#include "NelvaCore/Platform/Speech/SpeechAnalyzer.hpp"

namespace nelva {

// What the chunk transcriber asks of an English recogniser: the timed words of a buffer.
class EnglishChunkRecognizing {
 public:
  virtual ~EnglishChunkRecognizing() = default;
  // The words of 16 kHz mono samples in spoken order; throws when the recognition fails.
  virtual std::vector<TimedWord> recognize(std::span<const float> samples) = 0;
  // Whether a buffer's words no longer depend on which buffers were recognised before it, so
  // buffers may be recognised side by side, in any order. True by default.
  virtual bool readsIndependently() { return true; }
};

class EnglishChunkRecognizer : public EnglishChunkRecognizing {
 public:
  // The format samples arrive in: 32-bit float, 16 kHz, one channel, not interleaved.
  static SpeechAudioFormat inputFormat() { return SpeechAudioFormat::nelvaInput(); }
  // Pieces of one second go to the analyser.
  static constexpr std::size_t pieceSamples = 16000;

  // Stores the identifier; nothing is resolved yet. The first form uses the machine's backend
  // for finished audio.
  explicit EnglishChunkRecognizer(std::string localeIdentifier);
  EnglishChunkRecognizer(std::string localeIdentifier,
                         std::shared_ptr<SpeechAnalysisBackend> backend);

  // Replaces the contextual strings (the written forms of the enabled English and both-language
  // entries in order, then the hints equal to none of them) and resolves the locale once.
  // Throws NelvaError::modelMissing(localeIdentifier) when the locale is not offered or its
  // assets are not installed; the strings are replaced even then.
  void prepare(const std::vector<DictionaryEntry>& dictionary,
               const std::vector<std::string>& hints);
  // The words of the samples. Prepares with nothing first when no locale is resolved (and
  // throws what that throws); an empty buffer gives no words without analysing. Failures of
  // the analysis are thrown unchanged, without partial words.
  std::vector<TimedWord> recognize(std::span<const float> samples) override;
  // The backend's sessionsIndependent for the locale (false while none is resolved): always on
  // the backend for finished audio.
  bool readsIndependently() override;

  // The words of one result: each run's text cut at white space, sharing the run's time range
  // evenly and its confidence (0 without one); a run without a time range gives times 0.
  static std::vector<TimedWord> words(const TranscriptionResult& result);

  // Where the audio comes from (a meeting's track, a microphone): the analysis starts from the
  // cepstral mean learnt for that source and adds to it. The microphone's until named.
  void useAudioSource(std::string source);

  const std::string& localeIdentifier() const { return localeIdentifier_; }
  std::optional<SpeechLocale> locale() const;
  std::vector<std::string> contextualStrings() const;

 private:
  const std::shared_ptr<SpeechAnalysisBackend> backend_;
  const std::string localeIdentifier_;

  mutable std::mutex mutex_;
  std::optional<SpeechLocale> locale_;
  std::vector<std::string> contextualStrings_;
  std::optional<std::string> source_;
};

}  // namespace nelva
