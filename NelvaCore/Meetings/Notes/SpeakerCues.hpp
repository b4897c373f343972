#pragma once

// Naming the lines of a meeting's remote track from speaking turns that carry names instead of
// diarization labels (turns made from call captions, or from names read off the call window).
// Pure functions of their arguments; any thread may call them.
//
//   auto [lines, named] = SpeakerCues::label(record.lines, turns, 0.3);
//   if (named > 0) record.lines = std::move(lines);

#include <cstddef>
#include <vector>

#include "NelvaCore/Meetings/Capture/SpeakerTurn.hpp"
#include "NelvaCore/Meetings/Records/TranscriptLine.hpp"

namespace nelva::SpeakerCues {

struct Labelling {
  std::vector<TranscriptLine> lines;  // every input line, in input order
  std::size_t named = 0;              // how many lines were given a name
};

// Each line of track `them` takes the speaker of the turns that overlap it most (overlaps summed
// per speaker, canonically equal names counting as one, spelled as their first turn spells them)
// when that cover is at least `minCover` times the line's duration, or times 0.5 s for a line
// shorter than 0.5 s. A line that already bears the name is counted as named again. Between
// speakers with equal cover the one whose turn comes first in `turns` wins. Lines of `me`, and
// lines not covered enough, come back unchanged.
Labelling label(const std::vector<TranscriptLine>& lines, const std::vector<SpeakerTurn>& turns,
                double minCover);

}  // namespace nelva::SpeakerCues
