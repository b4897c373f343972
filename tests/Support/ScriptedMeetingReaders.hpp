#pragma once

// Scripted readers of meeting transcription and live captions: Whisper, the English chunk
// recogniser, the dictation pipeline and the live-caption backend. Each answers from a queue
// the test fills (nothing scripted: no answer), logs every call in order and keeps what it was
// given, so a test can see which reader the transcriber chose for which stretch.
//
//   auto whisper = std::make_shared<ScriptedMeetingWhisper>();
//   whisper->answerLanguage("en");
//   whisper->answerEnglish("Hello there.");
//   whisper->calls();   // {"language 160000", "english 160000"}
//
// Like the real readers these are actors: one mutex each, never held while a caller's code runs.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "NelvaCore/Engines/LiveWordsBackend.hpp"
#include "NelvaCore/Engines/MeetingWhisper.hpp"
#include "NelvaCore/Meetings/Capture/ChunkLanguage.hpp"
#include "NelvaCore/Meetings/Capture/EnglishChunkRecognizer.hpp"
#include "NelvaCore/Meetings/Capture/MeetingDictation.hpp"

namespace nelva::testing {

// Calls are logged as "language <samples>" and "english <samples> <prompt or ->".
class ScriptedMeetingWhisper : public MeetingWhisper {
 public:
  void answerLanguage(std::optional<std::string> code);
  void answerEnglish(std::optional<std::string> text);

  std::vector<std::string> calls() const;
  // The samples of every English request, in order.
  std::vector<std::vector<float>> englishRequests() const;

  std::optional<std::string> language(std::span<const float> samples) override;
  std::optional<std::string> english(std::span<const float> samples) override;
  std::optional<std::string> english(std::span<const float> samples,
                                     const std::optional<std::string>& prompt) override;

 private:
  mutable std::mutex mutex_;
  std::deque<std::optional<std::string>> languages_;
  std::deque<std::optional<std::string>> texts_;
  std::vector<std::string> calls_;
  std::vector<std::vector<float>> englishRequests_;
};

// Calls are logged as "recognize <samples>".
class ScriptedEnglishRecognizer : public EnglishChunkRecognizing {
 public:
  void answer(std::vector<TimedWord> words);
  void answerFailure(std::exception_ptr error);

  std::vector<std::string> calls() const;

  std::vector<TimedWord> recognize(std::span<const float> samples) override;

 private:
  struct Answer {
    std::vector<TimedWord> words;
    std::exception_ptr failure;
  };
  mutable std::mutex mutex_;
  std::deque<Answer> answers_;
  std::vector<std::string> calls_;
};

// Answers by what it hears: the words (or the failure) are a function of the samples, so the
// answer for a buffer does not depend on the order or the thread of the calls. Each call first
// sleeps a random time up to `maxDelayMs`, so calls made at once finish in any order; the most
// calls that ran at the same time is kept.
class KeyedEnglishRecognizer : public EnglishChunkRecognizing {
 public:
  using Answer = std::function<std::vector<TimedWord>(std::span<const float>)>;
  KeyedEnglishRecognizer(Answer answer, int maxDelayMs);

  std::vector<TimedWord> recognize(std::span<const float> samples) override;
  int calls() const;
  int mostAtOnce() const;

 private:
  const Answer answer_;
  const int maxDelayMs_;
  mutable std::mutex mutex_;
  std::uint64_t seed_ = 0x9E3779B97F4A7C15ull;
  int calls_ = 0;
  int running_ = 0;
  int mostAtOnce_ = 0;
};

// Calls are logged as "begin <choice> <app>", "append <samples>", "sentenceEnded <start>-<end>"
// (seconds, two decimals), "finish" and "postProcess <language> <text>". finish answers the
// scripted final texts in order ("" once they are used up); postProcess answers what the
// clean-up function makes of the text (the text itself without one).
class ScriptedMeetingDictation : public MeetingDictation {
 public:
  void answerFinal(std::string text);
  void answerFinishFailure(std::exception_ptr error);
  void setCleanUp(std::function<std::string(const std::string&, SpokenLanguage)> cleanUp);

  std::vector<std::string> calls() const;
  // The calls that start with the word, in order.
  std::vector<std::string> calls(const std::string& name) const;
  // The samples appended to every dictation, one list per begin.
  std::vector<std::vector<float>> dictations() const;

  void begin(LanguageChoice choice, const std::string& appBundleID) override;
  void append(std::span<const float> samples) override;
  void sentenceEnded(AudioRange range) override;
  PipelineReport finish() override;
  std::string postProcess(const std::string& text, SpokenLanguage language) override;

 private:
  struct Final {
    std::string text;
    std::exception_ptr failure;
  };
  mutable std::mutex mutex_;
  std::deque<Final> finals_;
  std::function<std::string(const std::string&, SpokenLanguage)> cleanUp_;
  std::vector<std::string> calls_;
  std::vector<std::vector<float>> dictations_;
};

// Calls are logged as "liveAudio <key> <samples>", "liveCut <key>" and "liveEnd". Each key has
// its own queues of partial and cut answers (none once they are used up).
class ScriptedLiveWordsBackend : public LiveWordsBackend {
 public:
  void answerAudio(const std::string& key, std::optional<std::string> text);
  void answerCut(const std::string& key, std::optional<std::string> text);

  std::vector<std::string> calls() const;
  // The samples of every liveAudio call, in order.
  std::vector<std::vector<float>> audio() const;

  std::optional<std::string> liveAudio(std::span<const float> samples,
                                       const std::string& key) override;
  std::optional<std::string> liveCut(const std::string& key) override;
  void liveEnd() override;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::deque<std::optional<std::string>>> audioAnswers_;
  std::map<std::string, std::deque<std::optional<std::string>>> cutAnswers_;
  std::vector<std::string> calls_;
  std::vector<std::vector<float>> audio_;
};

}  // namespace nelva::testing
