#pragma once

// Which language a stretch of a meeting track is spoken in. The English recogniser's words for a
// stretch say "English" when they are confident enough and come fast enough; a track that has
// given much confident English leans English and may accept less confident readings. Over whole
// chunks, the language codes Whisper names feed a slower vote with hysteresis.
//
//   ChunkLanguageID id(0.68, 0.8, 0.5, 0.5, 20);   // threshold, words/s, lean at, lean threshold,
//                                                  // lean after
//   SpokenLanguage language = id.take(words, 4.2);  // counts the stretch, then decides
//   MeetingLanguageVote vote(90, 40, 1.5, 0.8, 0.6);
//   vote.add("en", 12.0);
//   vote.isEnglish();                               // false until 40 s are in the window
//
// Plain values without locks, owned by their caller; nothing here reads a clock or does I/O.

#include <string>
#include <string_view>
#include <vector>

#include "NelvaCore/Foundation/SpeechTypes.hpp"

namespace nelva {

// One recognised English word. Times are seconds from the first sample given to the recogniser.
struct TimedWord {
  std::string text;  // without surrounding white space
  double start = 0;
  double end = 0;
  double confidence = 0;  // 0 when the recogniser gave none

  bool operator==(const TimedWord&) const = default;
};

// The per-stretch decision of one track, with the track's running record of what it heard.
class ChunkLanguageID {
 public:
  constexpr ChunkLanguageID(double englishThreshold, double minWordsPerSecond, double leanAt,
                            double leaningEnglishThreshold, double leanAfter)
      : englishThreshold(englishThreshold),
        minWordsPerSecond(minWordsPerSecond),
        leanAt(leanAt),
        leaningEnglishThreshold(leaningEnglishThreshold),
        leanAfter(leanAfter) {}

  // Lowest mean word confidence of an English stretch while the track does not lean English.
  double englishThreshold;
  // Lowest rate of words per second of an English stretch; always applies.
  double minWordsPerSecond;
  // Share confidenceSeconds / heardSeconds from which the track leans English.
  double leanAt;
  // The threshold while leaning; used only when lower than englishThreshold.
  double leaningEnglishThreshold;
  // Seconds that must have been heard before the track can lean.
  double leanAfter;

  // Total duration of every stretch noted.
  double heardSeconds() const { return heardSeconds_; }
  // Sum over the noted stretches of duration × mean word confidence.
  double confidenceSeconds() const { return confidenceSeconds_; }

  // Enough has been heard, confidently enough. Never for a value that has heard nothing.
  bool leansEnglish() const;
  // The confidence a stretch needs now.
  double threshold() const;

  // English when there are words, their mean confidence reaches the threshold and their rate
  // reaches minWordsPerSecond; Bangla otherwise, also for a duration that is not above 0.
  SpokenLanguage decide(const std::vector<TimedWord>& words, double duration) const;
  // Adds the stretch to the counters; a duration that is not above 0 adds nothing.
  void note(const std::vector<TimedWord>& words, double duration);
  // note, then decide: the stretch judged already counts towards leaning.
  SpokenLanguage take(const std::vector<TimedWord>& words, double duration);

  // The mean of the words' confidences; 0 without words.
  static double meanConfidence(const std::vector<TimedWord>& words);

  bool operator==(const ChunkLanguageID&) const = default;

 private:
  double heardSeconds_ = 0;
  double confidenceSeconds_ = 0;
};

// A vote over a rolling window of language identifications, with an English and a Bangla state.
class MeetingLanguageVote {
 public:
  // One identification: whether the language was English, and the seconds of speech it covered.
  struct Vote {
    bool english = false;
    double seconds = 0;

    bool operator==(const Vote&) const = default;
  };

  MeetingLanguageVote(double windowSeconds, double minimumSeconds, double minimumSpeech,
                      double englishAt, double banglaAt);

  double windowSeconds;   // length of the window, in seconds of recorded votes
  double minimumSeconds;  // seconds the window must hold before the state may change
  double minimumSpeech;   // shortest identification recorded
  double englishAt;       // English share at or above which the state becomes English
  double banglaAt;        // English share at or below which it falls back to Bangla

  // The votes in the window, oldest first.
  const std::vector<Vote>& recent() const { return recent_; }
  bool isEnglish() const { return isEnglish_; }

  // Seconds in the window.
  double seconds() const;
  // The English part of seconds(); 0 for an empty window.
  double share() const;

  // Records one identification; only the exact code "en" is English. One shorter than
  // minimumSpeech (or not a number) is ignored and the state is not looked at again.
  void add(std::string_view language, double seconds);

  bool operator==(const MeetingLanguageVote&) const = default;

 private:
  std::vector<Vote> recent_;
  bool isEnglish_ = false;
};

}  // namespace nelva
