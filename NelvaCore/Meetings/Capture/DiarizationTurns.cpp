// The rules of DiarizationRules.hpp that work on speaking turns: apply, owner and foldMicNoise.

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "NelvaCore/Meetings/Capture/DiarizationRules.hpp"
#include "NelvaCore/Meetings/Capture/VoiceVectors.hpp"

namespace nelva::Diarization {

namespace {

struct TalkTime {
  std::map<std::string, double> byLabel;  // end minus start summed, unclamped
  double total = 0;
  std::string main;  // the most talk; on equal times the label first in text order
};

TalkTime talkTime(const std::vector<SpeakerTurn>& turns) {
  TalkTime talk;
  for (const auto& turn : turns) talk.byLabel[turn.speaker] += turn.end - turn.start;
  const double* most = nullptr;
  for (const auto& [label, seconds] : talk.byLabel) {
    talk.total += seconds;
    if (!most || seconds > *most) {
      most = &seconds;
      talk.main = label;
    }
  }
  return talk;
}

}  // namespace

std::vector<TranscriptLine> apply(const std::vector<SpeakerTurn>& turns,
                                  const std::vector<TranscriptLine>& lines, MeetingTrack track) {
  std::vector<TranscriptLine> result = lines;
  if (turns.empty()) return result;
  for (auto& line : result) {
    if (line.track != track) continue;
    std::map<std::string, double> overlap;
    for (const auto& turn : turns) {
      const double seconds = std::min(turn.end, line.end) - std::max(turn.start, line.start);
      if (seconds > 0) overlap[turn.speaker] += seconds;
    }
    const double* most = nullptr;
    for (const auto& [label, seconds] : overlap) {
      if (!most || seconds > *most) {
        most = &seconds;
        line.speaker = label;
      }
    }
  }
  return result;
}

std::optional<OwnerMatch> owner(const std::vector<SpeakerTurn>& micTurns,
                                const std::map<std::string, std::vector<float>>& embeddings,
                                const std::optional<std::vector<float>>& voiceprint,
                                float threshold, double dominantShare) {
  const TalkTime talk = talkTime(micTurns);
  if (talk.byLabel.empty()) return std::nullopt;
  const bool alone = talk.byLabel.size() == 1;

  if (voiceprint && !voiceprint->empty()) {
    const std::vector<float> print = VoiceVectors::normalized(*voiceprint);
    std::optional<OwnerMatch> best;
    float bestSimilarity = 0;
    bool farBelow = false;
    for (const auto& [label, seconds] : talk.byLabel) {
      auto it = embeddings.find(label);
      if (it == embeddings.end() || it->second.size() != print.size()) continue;
      const float similarity = VoiceVectors::dot(VoiceVectors::normalized(it->second), print);
      if (similarity < threshold * 0.5f) farBelow = true;
      // Labels come in text order, so only a strictly higher similarity replaces the best.
      if (!best || similarity > bestSimilarity ||
          (std::isnan(bestSimilarity) && !std::isnan(similarity))) {
        best = OwnerMatch{.speaker = label, .confident = true};
        bestSimilarity = similarity;
      }
    }
    if (best && threshold <= bestSimilarity) return best;
    if (!alone || farBelow) return std::nullopt;
    return OwnerMatch{.speaker = talk.main, .confident = false};
  }

  if (!(talk.total > 0)) return std::nullopt;
  const double share = talk.byLabel.at(talk.main) / talk.total;
  if (!(dominantShare <= share)) return std::nullopt;
  return OwnerMatch{.speaker = talk.main, .confident = share >= 0.8 || alone};
}

std::vector<SpeakerTurn> foldMicNoise(const std::vector<SpeakerTurn>& turns, bool onCall,
                                      double minSeconds, double minShare, double bigShare) {
  if (!onCall) return turns;
  const TalkTime talk = talkTime(turns);
  if (!(talk.total > 0)) return turns;
  std::set<std::string> folded;
  for (const auto& [label, seconds] : talk.byLabel) {
    const double share = seconds / talk.total;
    const bool survives =
        label == talk.main || share >= bigShare || (seconds >= minSeconds && share >= minShare);
    if (!survives) folded.insert(label);
  }
  std::vector<SpeakerTurn> result = turns;
  for (auto& turn : result) {
    if (folded.contains(turn.speaker)) turn.speaker = talk.main;
  }
  return result;
}

}  // namespace nelva::Diarization
