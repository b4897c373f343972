/*
 * Names the remote lines of a transcript by measuring how long each speaker's turns overlap them.
 * Names read from window texts become cues, cues are merged into turns, and turns are laid over
 * the lines. The label overload for cues does the last two steps itself and hands its turns to the
 * other overload. Nothing is kept between calls but constant patterns and words.
 */
#include "NelvaCore/Meetings/Notes/SpeakerCues.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <string>

#include "NelvaCore/Text/TextPattern.hpp"
#include "NelvaCore/Text/Unicode.hpp"

namespace nelva::SpeakerCues {

namespace {

// Lines this short would need almost no overlap if the requirement scaled with their length.
constexpr double shortestCoveredLine = 0.5;

// Longer labels are not a tile's or a caption's words about who talks.
constexpr std::size_t longestLabel = 119;
// What the call window does with one voice, fixed at these values for cue turns.
constexpr double cueMaxGap = 2.5;
constexpr double cuePoll = 0.5;

// The first group of each pattern is the name. It is matched lazily in the first one, so "Anna is
// currently speaking" gives "Anna" and leaves the optional words outside the group.
const std::array<TextPattern, 4>& labelPatterns() {
  static const std::array<TextPattern, 4> patterns{
      TextPattern(R"(^(.+?),?\s+(?:is\s+|are\s+)?(?:currently\s+)?(?:speaking|talking)\.?$)",
                  {.caseInsensitive = true}),
      TextPattern(R"(^(?:Active speaker|Speaking|Now speaking|Talking)\s*[:,-]\s*(.+)$)",
                  {.caseInsensitive = true}),
      TextPattern(R"(^(.+?)\s*\((?:speaking|talking)\)$)", {.caseInsensitive = true}),
      TextPattern("^Mute\\s+(.+?)['\u2019]s\\s+microphone$", {.caseInsensitive = true}),
  };
  return patterns;
}

// Words a tile or caption shows where a name would stand that name nobody.
bool namesNobody(std::string_view name) {
  // The words must be in lower case here, because the name is lower-cased before the lookup.
  static const Unicode::CanonicalTextSet stops{"you", "no one", "nobody", "someone", "everyone"};
  return stops.contains(Unicode::lowercased(name));
}

// Only the ends are trimmed, so the hyphen in "Anna-Lena" stays. The result is a view into text
// and must be copied to outlive it.
std::string_view trimNameSigns(std::string_view text) {
  constexpr std::string_view signs = " ,.:-";
  const auto first = text.find_first_not_of(signs);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(signs);
  return text.substr(first, last - first + 1);
}

// The speaker pointer refers to the caller's turns, so a Cover is good only during the label call
// that made it.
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
      // Written as a negation so that an overlap that is not a number is dropped as well. A turn
      // that merely touches the line has overlap 0 and does not count.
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
      // Strictly greater keeps the earlier entry on a tie.
      if (cover.seconds > best->seconds) best = &cover;
    }
    const double duration = line.end - line.start;
    // With minCover 0.3, a line of 0.2 s needs 0.15 s of cover instead of 0.06 s, and a line of 5
    // s needs 1.5 s.
    const double required =
        minCover * (duration < shortestCoveredLine ? shortestCoveredLine : duration);
    if (best->seconds >= required) {
      line.speaker = *best->speaker;
      ++result.named;
    }
  }
  return result;
}

std::optional<std::string> name(std::string_view label) {
  const std::string_view trimmed = Unicode::trimWhitespace(label);
  if (trimmed.empty() || Unicode::graphemeCount(trimmed) > longestLabel) return std::nullopt;
  for (const auto& pattern : labelPatterns()) {
    const auto match = pattern.firstMatch(trimmed);
    if (!match || match->groups.empty() || !match->groups[0]) continue;
    const std::string_view found = trimNameSigns(*match->groups[0]);
    // A match that names nobody does not end the search; the later patterns still get their
    // chance.
    if (found.empty() || namesNobody(found)) continue;
    return std::string(found);
  }
  return std::nullopt;
}

std::vector<SpeakerTurn> turns(const std::vector<SpeakerCue>& cues, double maxGap, double poll) {
  std::vector<const SpeakerCue*> sorted;
  sorted.reserve(cues.size());
  for (const auto& cue : cues) {
    // Such a time would break the ordering that both the sort and the map below depend on.
    if (!std::isnan(cue.time)) sorted.push_back(&cue);
  }
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const SpeakerCue* a, const SpeakerCue* b) { return a->time < b->time; });

  // Every time at which two different names were read.
  std::map<double, Unicode::CanonicalTextSet> namesAt;
  // Filled before any turn is made, so the first cue of an ambiguous moment is skipped as well as
  // the second.
  for (const SpeakerCue* cue : sorted) namesAt[cue->time].insert(cue->name);

  std::vector<SpeakerTurn> made;
  for (const SpeakerCue* cue : sorted) {
    if (namesAt[cue->time].size() >= 2) continue;
    // The gap runs from the turn's end, which already includes poll. With 2.5 and 0.5, a cue at 10
    // ends its turn at 10.5, and the same name joins it up to 13.
    if (!made.empty() && Unicode::canonicallyEqual(made.back().speaker, cue->name) &&
        cue->time - made.back().end <= maxGap) {
      made.back().end = cue->time + poll;
    } else {
      made.push_back({.start = cue->time, .end = cue->time + poll, .speaker = cue->name});
    }
  }
  return made;
}

Labelling label(const std::vector<TranscriptLine>& lines, const std::vector<SpeakerCue>& cues,
                const std::optional<std::string>& me, double minCover) {
  auto made = turns(cues, cueMaxGap, cuePoll);
  if (me) {
    const std::string own = Unicode::lowercased(*me);
    // The user's turns go only after merging. Until then their cues still mark moments with two
    // names as ambiguous and still separate the turns of others.
    std::erase_if(made, [&](const SpeakerTurn& turn) {
      return Unicode::canonicallyEqual(Unicode::lowercased(turn.speaker), own);
    });
  }
  return label(lines, made, minCover);
}

}  // namespace nelva::SpeakerCues
