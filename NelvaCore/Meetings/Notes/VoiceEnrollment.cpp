/*
 * Judges recorded takes and combines their embeddings. The audio functions rest on speechFrames,
 * whose threshold comes from the samples passed in, so a frame of a growing recording can change
 * between speech and quiet from one call to the next. The embedding side scales the takes to unit
 * length, compares each with the mean of the others in a single round and averages those that
 * agree.
 */
#include "NelvaCore/Meetings/Notes/VoiceEnrollment.hpp"

#include <algorithm>
#include <cmath>

#include "NelvaCore/Meetings/Notes/VoiceMemory.hpp"

namespace nelva::VoiceEnrollment {

namespace {

constexpr std::size_t frameSamples = 480;
constexpr double sampleRate = 16000;
// 3200 samples at 16000 per second are the 0.2 s left on each side of the speech.
constexpr std::size_t trimMargin = 3200;
constexpr double quietBelow = 0.3;
constexpr float lowestThreshold = 0.006f;
constexpr float highestThreshold = 0.03f;

// Root mean square of each whole frame; a level that is not a number reads as silence, so the
// sort below keeps a strict ordering.
std::vector<float> frameLevels(std::span<const float> samples) {
  std::vector<float> levels;
  levels.reserve(samples.size() / frameSamples);
  for (std::size_t start = 0; start + frameSamples <= samples.size(); start += frameSamples) {
    float sum = 0;
    for (std::size_t i = start; i < start + frameSamples; ++i) sum += samples[i] * samples[i];
    const float level = std::sqrt(sum / static_cast<float>(frameSamples));
    levels.push_back(std::isnan(level) ? 0.0f : level);
  }
  return levels;
}

double framesSeconds(std::size_t frames) {
  return static_cast<double>(frames * frameSamples) / sampleRate;
}

// Needs at least one vector, and all of the same length; voiceprint checks the lengths before
// calling. The mean of unit vectors is usually shorter than 1, so it is scaled again before it is
// scored or stored.
std::vector<float> mean(const std::vector<const std::vector<float>*>& vectors) {
  std::vector<float> sum(vectors.front()->size(), 0.0f);
  for (const auto* vector : vectors) {
    for (std::size_t i = 0; i < sum.size(); ++i) sum[i] += (*vector)[i];
  }
  const auto count = static_cast<float>(vectors.size());
  for (float& component : sum) component /= count;
  return VoiceMemory::normalized(sum);
}

float score(const std::vector<float>& a, const std::vector<float>& b) {
  float sum = 0;
  for (std::size_t i = 0; i < a.size(); ++i) sum += a[i] * b[i];
  return sum;
}

}  // namespace

std::vector<bool> speechFrames(std::span<const float> samples) {
  const auto levels = frameLevels(samples);
  if (levels.empty()) return {};
  auto sorted = levels;
  std::sort(sorted.begin(), sorted.end());
  // For 100 frames this is the level at index 20; below five frames it is the quietest one. A
  // level of 0.004 there gives a threshold of 0.012, while 0.02 gives 0.06, which is cut to 0.03.
  float threshold = 3 * sorted[sorted.size() / 5];
  if (threshold > highestThreshold) threshold = highestThreshold;
  if (!(threshold >= lowestThreshold)) threshold = lowestThreshold;
  std::vector<bool> speech;
  speech.reserve(levels.size());
  for (float level : levels) speech.push_back(level > threshold);
  return speech;
}

double speechSeconds(std::span<const float> samples) {
  const auto frames = speechFrames(samples);
  return framesSeconds(static_cast<std::size_t>(std::count(frames.begin(), frames.end(), true)));
}

std::optional<Problem> check(std::span<const float> samples) {
  const double seconds = speechSeconds(samples);
  // The lower limit comes first, since such a take is also below minSpeech. Nine speech frames are
  // 0.27 s and too quiet; ten are 0.30 s and merely too short.
  if (seconds < quietBelow) return Problem::tooQuiet;
  if (seconds < minSpeech) return Problem::tooShort;
  return std::nullopt;
}

std::vector<float> trimmed(std::span<const float> samples) {
  const auto frames = speechFrames(samples);
  const auto first = std::find(frames.begin(), frames.end(), true);
  if (first == frames.end()) return {samples.begin(), samples.end()};
  const auto last = std::find(frames.rbegin(), frames.rend(), true);
  const auto firstIndex = static_cast<std::size_t>(first - frames.begin());
  // Turns the distance from the end into a forward index: with 10 frames and two quiet ones at the
  // end, 10 - 1 - 2 = 7.
  const auto lastIndex = frames.size() - 1 - static_cast<std::size_t>(last - frames.rbegin());
  // The comparison keeps the unsigned subtraction from wrapping: frame 3 starts at 1440 and gives
  // 0, frame 10 starts at 4800 and gives 1600.
  const std::size_t from =
      frameSamples * firstIndex > trimMargin ? frameSamples * firstIndex - trimMargin : 0;
  const std::size_t to = std::min(samples.size(), frameSamples * (lastIndex + 1) + trimMargin);
  return {samples.begin() + static_cast<std::ptrdiff_t>(from),
          samples.begin() + static_cast<std::ptrdiff_t>(to)};
}

bool finished(std::span<const float> samples) {
  // Tested before any speech is looked for, so a silent recording ends as well.
  if (static_cast<double>(samples.size()) / sampleRate >= maxLength) return true;
  const auto frames = speechFrames(samples);
  const auto last = std::find(frames.rbegin(), frames.rend(), true);
  if (last == frames.rend()) return false;
  const auto speech = static_cast<std::size_t>(std::count(frames.begin(), frames.end(), true));
  if (framesSeconds(speech) < minSpeech) return false;
  // Counts the quiet frames after the last speech frame; 40 of them make 1.2 s. Samples of an
  // unfinished frame are not counted.
  const auto trailing = static_cast<std::size_t>(last - frames.rbegin());
  return framesSeconds(trailing) >= endSilence;
}

std::optional<Voiceprint> voiceprint(const std::vector<std::vector<float>>& takes) {
  if (takes.empty()) return std::nullopt;
  std::vector<std::vector<float>> units;
  units.reserve(takes.size());
  for (const auto& take : takes) units.push_back(VoiceMemory::normalized(take));
  const std::size_t length = units.front().size();
  if (length == 0) return std::nullopt;
  for (const auto& unit : units) {
    if (unit.size() != length) return std::nullopt;
  }

  Voiceprint result;
  // With two takes, each would be scored against the other alone, which cannot tell which one is
  // off, so both are kept.
  if (units.size() >= 3) {
    for (std::size_t j = 0; j < units.size(); ++j) {
      std::vector<const std::vector<float>*> others;
      for (std::size_t k = 0; k < units.size(); ++k) {
        if (k != j) others.push_back(&units[k]);
      }
      // A score that is not a number does not agree either.
      if (!(score(units[j], mean(others)) >= minAgreement)) {
        result.redo.push_back(static_cast<std::int64_t>(j));
      }
    }
  }
  std::vector<const std::vector<float>*> kept;
  for (std::size_t j = 0; j < units.size(); ++j) {
    // The search needs redo in ascending order, which the loop above gives by adding indices as j
    // rises.
    if (!std::binary_search(result.redo.begin(), result.redo.end(), static_cast<std::int64_t>(j))) {
      kept.push_back(&units[j]);
    }
  }
  // Strictly more than half: three of five are enough (6 > 5), two of four are not (4 > 4).
  if (2 * kept.size() > units.size()) {
    result.embedding = mean(kept);
    return result;
  }
  result.redo.clear();
  for (std::size_t j = 0; j < units.size(); ++j)
    result.redo.push_back(static_cast<std::int64_t>(j));
  return result;
}

}  // namespace nelva::VoiceEnrollment
