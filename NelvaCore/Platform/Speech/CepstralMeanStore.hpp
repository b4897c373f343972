#pragma once

// The cepstral means the recogniser has learnt, per model and per audio source (the microphone,
// each paired phone, a meeting's track). The decoder normalises every frame by such a mean; one
// that fits the channel from the first word on is worth a good part of the words a cold start
// gets wrong, so a session starts from its source's mean and, when speech was recognised in it,
// leaves what it learnt for the next session of the same source. The first such session of a
// source gives it its mean; every later one moves the stored mean by at most maxStep per
// coefficient, so a noisy session, or one of sounds that were not speech, cannot spoil the next
// one, while a microphone that changed is learnt again within a few sessions. Other sources are
// never touched.
//
// With a folder, each mean is a small JSON file of its own, "<folder>/<model>/<source>.json"
// (the source's name escaped for a file name), owner-only, written atomically and read the first
// time the mean is asked for; a damaged or foreign file is ignored and replaced by the next
// session that learns. Without one the means last as long as the store.
//
//   CepstralMeanStore store(NelvaFolders::root() / "Speech" / "CepstralMeans");
//   if (auto mean = store.mean("en-us", "microphone")) decoder.setCepstralMean(*mean);
//   store.learn("en-us", "microphone", decoder.cepstralMean());   // after a session with words
//
// Thread contract: every operation may be called from any thread; one mutex guards the cache and
// is held while a file is read or written (files of a few hundred bytes).

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace nelva {

class CepstralMeanStore {
 public:
  // The most one session moves a stored coefficient.
  static constexpr float maxStep = 3.0f;
  // The longest stored file read back.
  static constexpr std::uintmax_t maxFileBytes = 64 * 1024;

  // In memory only.
  CepstralMeanStore() = default;
  // Kept in the folder (made when the first mean is written, owner-only).
  explicit CepstralMeanStore(std::filesystem::path folder);

  // The stored mean of the source, or none.
  std::optional<std::vector<float>> mean(const std::string& model, const std::string& source);
  // Folds the mean a session ended with into the source's: taken as it is when none is stored,
  // else the stored one moved towards it by at most maxStep per coefficient. A mean that is
  // empty, not finite or of another length than the stored one is ignored. A file that cannot
  // be written is reported to the diagnostics hook; the mean is still kept in memory.
  void learn(const std::string& model, const std::string& source, std::span<const float> mean);

  // Whether a stored mean fits a session whose first utterance has the mean `own` over `frames`
  // frames (10 ms each): a source's mean learns whoever spoke there last, and a file or a new
  // speaker is read far worse from another voice's mean than from the model's own guess. The
  // distance between the two means (over every coefficient) is judged against how far one
  // utterance's own mean lies from its speaker's when the voice is the same: a recorded speaker's
  // 5 s sentences lay 5 to 10 from her mean over them, her one-word prompts 22 to 40, other voices
  // 18 to 90, a 15 dB quieter copy of the same voice 18. Beyond `fitDistance` for 5 s or more of
  // speech, and proportionally more (to the power 0.8) for less, the stored mean does not fit,
  // unless `fallback`, the mean the session would start from instead (the model's own), lies
  // further still from `own`: a channel every voice through it shares (a telephone band, a room,
  // a level) is much of a mean, and the next voice through it reads better from the stored mean
  // than from the model's guess (synthesised voices through the telephone band lay 13 to 38 from
  // the one before, 76 to 92 from the model's mean; a recorded speaker's prompt after them 96 and
  // 29). Without a fallback, a mean beyond the bound is another voice's.
  static bool fits(std::span<const float> stored, std::span<const float> own, int frames,
                   std::span<const float> fallback = {});
  static constexpr double fitDistance = 15;

  // The file of a model's and source's mean; none without a folder.
  std::optional<std::filesystem::path> file(const std::string& model,
                                            const std::string& source) const;

 private:
  using Key = std::pair<std::string, std::string>;
  // The cached mean, read from its file the first time; an empty vector stands for none.
  std::vector<float>& cachedLocked(const Key& key);
  // Writes the stored mean to its file, when there is a folder.
  void writeLocked(const Key& key, const std::vector<float>& stored);

  std::optional<std::filesystem::path> folder_;
  std::mutex mutex_;
  std::map<Key, std::vector<float>> means_;
};

}  // namespace nelva
