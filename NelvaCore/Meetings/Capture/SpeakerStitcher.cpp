#include "NelvaCore/Meetings/Capture/SpeakerStitcher.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <optional>
#include <set>

#include "NelvaCore/Meetings/Capture/VoiceVectors.hpp"

namespace nelva {

namespace {

const std::string kUnstitchedLabel = "Speaker 1";

struct LocalSpeaker {
  double seconds = 0;     // summed over its segments
  double firstStart = 0;  // 0 when it has no segment
  bool spoke = false;     // it has at least one segment
};

// The weight a block-local speaker brings to a running mean. A speaker whose segments add up to
// no positive time (or to no number) weighs as much as one without segments, so a mean never
// divides by zero and a voice never turns into zeros.
double weightOf(const LocalSpeaker& speaker) { return speaker.seconds > 0 ? speaker.seconds : 1.0; }

// Sort keys that keep a strict order when the model sends times that are not numbers.
double orNegativeInfinity(double value) {
  return std::isnan(value) ? -std::numeric_limits<double>::infinity() : value;
}
double orPositiveInfinity(double value) {
  return std::isnan(value) ? std::numeric_limits<double>::infinity() : value;
}

std::map<int, LocalSpeaker> localSpeakers(const LocalDiarization& block) {
  std::map<int, LocalSpeaker> speakers;
  for (const auto& segment : block.segments) {
    LocalSpeaker& speaker = speakers[segment.speaker];
    speaker.seconds += segment.end - segment.start;
    if (!speaker.spoke || segment.start < speaker.firstStart) speaker.firstStart = segment.start;
    speaker.spoke = true;
  }
  return speakers;
}

std::vector<SpeakerTurn> turnsOf(const LocalDiarization& block, double offset,
                                 const std::map<int, std::string>& labels) {
  std::vector<SpeakerTurn> turns;
  for (const auto& segment : block.segments) {
    const std::string* label = nullptr;
    if (block.embeddings.empty()) {
      label = &kUnstitchedLabel;
    } else if (auto it = labels.find(segment.speaker); it != labels.end()) {
      label = &it->second;
    }
    if (label) {
      turns.push_back(
          {.start = offset + segment.start, .end = offset + segment.end, .speaker = *label});
    }
  }
  return turns;
}

}  // namespace

std::vector<SpeakerTurn> SpeakerStitcher::add(const LocalDiarization& block, double offset) {
  std::map<int, LocalSpeaker> speakers = localSpeakers(block);
  const auto speakerOf = [&](int local) {
    auto it = speakers.find(local);
    return it == speakers.end() ? LocalSpeaker{} : it->second;
  };

  // The dominant speaker of the block chooses first; the block-local number only keeps the
  // order the same from run to run.
  std::vector<int> order;
  for (const auto& [local, embedding] : block.embeddings) order.push_back(local);
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
    const LocalSpeaker sa = speakerOf(a), sb = speakerOf(b);
    const double secondsA = orNegativeInfinity(sa.seconds),
                 secondsB = orNegativeInfinity(sb.seconds);
    if (secondsA != secondsB) return secondsA > secondsB;
    return orPositiveInfinity(sa.firstStart) < orPositiveInfinity(sb.firstStart);
  });

  std::set<std::string> used;
  std::map<int, std::string> labels;
  std::map<int, std::vector<float>> voices;
  for (int local : order) {
    std::vector<float> voice = VoiceVectors::normalized(block.embeddings.at(local));
    std::optional<std::size_t> best;
    float bestScore = 0;
    for (std::size_t i = 0; i < known_.size(); ++i) {
      const Known& candidate = known_[i];
      if (used.contains(candidate.label) || candidate.embedding.size() != voice.size()) continue;
      const float score = VoiceVectors::dot(candidate.embedding, voice);
      if (!best || score > bestScore || (std::isnan(bestScore) && !std::isnan(score))) {
        best = i;
        bestScore = score;
      }
    }
    if (best && bestScore >= threshold) {
      Known& match = known_[*best];
      const double weight = weightOf(speakerOf(local));
      const float s = static_cast<float>(match.seconds), w = static_cast<float>(weight);
      match.embedding = VoiceVectors::blended(match.embedding, s, voice, w, s + w);
      match.seconds += weight;
      labels[local] = match.label;
      used.insert(match.label);
    }
    voices[local] = std::move(voice);
  }

  // New speakers in order of their first appearance in the block.
  std::vector<int> fresh;
  for (int local : order) {
    if (!labels.contains(local)) fresh.push_back(local);
  }
  std::sort(fresh.begin(), fresh.end(), [&](int a, int b) {
    const double startA = orPositiveInfinity(speakerOf(a).firstStart);
    const double startB = orPositiveInfinity(speakerOf(b).firstStart);
    if (startA != startB) return startA < startB;
    return a < b;
  });
  for (int local : fresh) {
    known_.push_back({.label = freshLabel(),
                      .embedding = std::move(voices[local]),
                      .seconds = weightOf(speakerOf(local))});
    labels[local] = known_.back().label;
  }
  return turnsOf(block, offset, labels);
}

void SpeakerStitcher::merge(const std::string& from, const std::string& into) {
  if (from == into) return;
  const auto find = [&](const std::string& label) {
    return std::find_if(known_.begin(), known_.end(),
                        [&](const Known& k) { return k.label == label; });
  };
  auto source = find(from);
  auto target = find(into);
  if (source == known_.end() || target == known_.end()) return;
  if (source->embedding.size() == target->embedding.size()) {
    const float fs = static_cast<float>(source->seconds);
    const float ts = static_cast<float>(target->seconds);
    target->embedding = VoiceVectors::blended(source->embedding, fs, target->embedding, ts,
                                              std::max(fs + ts, 0.000001f));
  }
  target->seconds += source->seconds;
  known_.erase(source);
}

std::map<std::string, std::string> SpeakerStitcher::renumber(
    const std::vector<std::string>& order) {
  std::vector<std::size_t> positions;  // indexes into known_, in the new order
  std::vector<bool> placed(known_.size(), false);
  const auto place = [&](std::size_t i) {
    if (placed[i]) return;
    placed[i] = true;
    positions.push_back(i);
  };
  for (const auto& label : order) {
    for (std::size_t i = 0; i < known_.size(); ++i) {
      if (known_[i].label == label) {
        place(i);
        break;
      }
    }
  }
  for (std::size_t i = 0; i < known_.size(); ++i) place(i);

  std::map<std::string, std::string> renamed;
  std::vector<Known> rebuilt;
  rebuilt.reserve(known_.size());
  for (std::size_t i : positions) {
    Known speaker = known_[i];
    speaker.label = "Speaker " + std::to_string(rebuilt.size() + 1);
    renamed[known_[i].label] = speaker.label;
    rebuilt.push_back(std::move(speaker));
  }
  known_ = std::move(rebuilt);
  return renamed;
}

std::map<std::string, std::vector<float>> SpeakerStitcher::embeddings() const {
  std::map<std::string, std::vector<float>> result;
  for (const auto& speaker : known_) result.emplace(speaker.label, speaker.embedding);
  return result;
}

// The count of known speakers plus one; a caller that merged without renumbering may have left
// that label in use, and two speakers must never share one.
std::string SpeakerStitcher::freshLabel() const {
  for (std::size_t number = known_.size() + 1;; ++number) {
    std::string label = "Speaker " + std::to_string(number);
    const bool taken =
        std::any_of(known_.begin(), known_.end(), [&](const Known& k) { return k.label == label; });
    if (!taken) return label;
  }
}

}  // namespace nelva
