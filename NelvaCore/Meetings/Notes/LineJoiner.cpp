/*
 * Sorts a copy of the lines by start, then folds it in one pass that tests each line against only
 * the last line built, so another speaker's line in between prevents a join.
 */
#include "NelvaCore/Meetings/Notes/LineJoiner.hpp"

#include <algorithm>

#include "NelvaCore/Text/TextTokens.hpp"

namespace nelva::LineJoiner {

namespace {

bool isShort(const TranscriptLine& line) {
  return TextTokens::words(line.text).size() <= shortWords;
}

}  // namespace

bool fits(const TranscriptLine& previous, const TranscriptLine& next) {
  if (previous.track != next.track || previous.speaker != next.speaker ||
      previous.diarizedSpeaker != next.diarizedSpeaker || previous.chunk != next.chunk ||
      previous.language != next.language) {
    return false;
  }
  if (previous.dictated || next.dictated) return false;
  // Counts from the start of the line joined so far: from 0, a next line ending at 31 stays
  // separate.
  if (next.end - previous.start > maxLine) return false;
  const double pause = next.start - previous.end;
  if (pause < gap) return true;
  // After a 2 second pause a one-word line still joins, but two three-word lines do not.
  return pause < shortGap && (isShort(previous) || isShort(next));
}

std::vector<TranscriptLine> join(const std::vector<TranscriptLine>& lines) {
  std::vector<TranscriptLine> sorted = lines;
  std::ranges::stable_sort(sorted, [](const TranscriptLine& a, const TranscriptLine& b) {
    if (a.start != b.start) return a.start < b.start;
    return toString(a.track) < toString(b.track);
  });
  std::vector<TranscriptLine> joined;
  joined.reserve(sorted.size());
  for (auto& line : sorted) {
    if (!joined.empty() && fits(joined.back(), line)) {
      auto& last = joined.back();
      // The next line can lie inside the last: 0 to 10 with 4 to 6 keeps 10.
      last.end = std::max(last.end, line.end);
      last.text += ' ';
      last.text += line.text;
    } else {
      joined.push_back(std::move(line));
    }
  }
  return joined;
}

}  // namespace nelva::LineJoiner
