#include "NelvaCore/Meetings/Notes/SpeakerCues.hpp"

#include <algorithm>
#include <string>

#include "NelvaCore/Text/Unicode.hpp"

namespace nelva::SpeakerCues {

namespace {

// Lines this short would need almost no overlap if the requirement scaled with their length.
constexpr double shortestCoveredLine = 0.5;

struct Cover {
  std::string key;  // canonical form of the speaker
  const std::string* speaker = nullptr;
  double seconds = 0;
};

}  // namespace

Labelling label(const std::vector<TranscriptLine>& lines, const std::vector<SpeakerTurn>& turns,
                double minCover) {
  // The canonical key of every turn's speaker, made once rather than once per line.
  std::vector<std::string> keys;
  keys.reserve(turns.size());
  for (const auto& turn : turns) keys.push_back(Unicode::canonicalKey(turn.speaker));

  Labelling result{.lines = lines};
  std::vector<Cover> covers;
  for (auto& line : result.lines) {
    if (line.track != MeetingTrack::them) continue;
    covers.clear();
    for (std::size_t i = 0; i < turns.size(); ++i) {
      const double overlap =
          std::min(turns[i].end, line.end) - std::max(turns[i].start, line.start);
      if (!(overlap > 0)) continue;
      auto it = std::find_if(covers.begin(), covers.end(),
                             [&](const Cover& cover) { return cover.key == keys[i]; });
      if (it == covers.end()) {
        covers.push_back({.key = keys[i], .speaker = &turns[i].speaker, .seconds = overlap});
      } else {
        it->seconds += overlap;
      }
    }
    if (covers.empty()) continue;
    const Cover* best = &covers.front();
    for (const auto& cover : covers) {
      if (cover.seconds > best->seconds) best = &cover;
    }
    const double duration = line.end - line.start;
    const double required =
        minCover * (duration < shortestCoveredLine ? shortestCoveredLine : duration);
    if (best->seconds >= required) {
      line.speaker = *best->speaker;
      ++result.named;
    }
  }
  return result;
}

}  // namespace nelva::SpeakerCues
