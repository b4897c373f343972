#include "NelvaCore/Meetings/Capture/ChunkLanguage.hpp"

namespace nelva {

bool ChunkLanguageID::leansEnglish() const {
  // Nothing heard: the share is undefined, and a track that said nothing does not lean.
  if (!(heardSeconds_ > 0)) return false;
  return heardSeconds_ >= leanAfter && confidenceSeconds_ / heardSeconds_ >= leanAt;
}

double ChunkLanguageID::threshold() const {
  if (!leansEnglish()) return englishThreshold;
  // Leaning only ever lowers the bar.
  return leaningEnglishThreshold < englishThreshold ? leaningEnglishThreshold : englishThreshold;
}

double ChunkLanguageID::meanConfidence(const std::vector<TimedWord>& words) {
  if (words.empty()) return 0;
  double sum = 0;
  for (const TimedWord& word : words) sum += word.confidence;
  return sum / static_cast<double>(words.size());
}

SpokenLanguage ChunkLanguageID::decide(const std::vector<TimedWord>& words, double duration) const {
  if (words.empty() || !(duration > 0)) return SpokenLanguage::bangla;
  const double mean = meanConfidence(words);
  const double rate = static_cast<double>(words.size()) / duration;
  // Written so that a mean or rate that is not a number fails the test.
  if (mean >= threshold() && rate >= minWordsPerSecond) return SpokenLanguage::english;
  return SpokenLanguage::bangla;
}

void ChunkLanguageID::note(const std::vector<TimedWord>& words, double duration) {
  if (!(duration > 0)) return;
  heardSeconds_ += duration;
  confidenceSeconds_ += duration * meanConfidence(words);
}

SpokenLanguage ChunkLanguageID::take(const std::vector<TimedWord>& words, double duration) {
  note(words, duration);
  return decide(words, duration);
}

MeetingLanguageVote::MeetingLanguageVote(double windowSeconds, double minimumSeconds,
                                         double minimumSpeech, double englishAt, double banglaAt)
    : windowSeconds(windowSeconds),
      minimumSeconds(minimumSeconds),
      minimumSpeech(minimumSpeech),
      englishAt(englishAt),
      banglaAt(banglaAt) {}

double MeetingLanguageVote::seconds() const {
  double total = 0;
  for (const Vote& vote : recent_) total += vote.seconds;
  return total;
}

double MeetingLanguageVote::share() const {
  const double total = seconds();
  if (!(total > 0)) return 0;
  double english = 0;
  for (const Vote& vote : recent_) {
    if (vote.english) english += vote.seconds;
  }
  return english / total;
}

void MeetingLanguageVote::add(std::string_view language, double seconds) {
  if (!(seconds >= minimumSpeech)) return;
  recent_.push_back(Vote{.english = language == "en", .seconds = seconds});
  // Keep the newest votes whose total just reaches the window: the oldest goes only while the
  // others alone still fill it.
  while (recent_.size() >= 2) {
    double newer = 0;
    for (std::size_t i = 1; i < recent_.size(); ++i) newer += recent_[i].seconds;
    if (!(newer >= windowSeconds)) break;
    recent_.erase(recent_.begin());
  }
  if (!(this->seconds() >= minimumSeconds)) return;
  const double english = share();
  if (isEnglish_) {
    if (english <= banglaAt) isEnglish_ = false;
  } else if (english >= englishAt) {
    isEnglish_ = true;
  }
}

}  // namespace nelva
