#pragma once

// The rules that turn a second, after-meeting reading of a track into transcript lines and fold
// it into the live transcript: the long pass's timed tokens grouped into lines, the lines mapped
// onto the live Bangla lines of the same track (English lines, dictated lines and the other track
// stay as they are), and the count of lines the pass changed. Pure functions; any thread.
//
//   auto pass = TranscriptPass::lines(tokens, regionStart, 0.8, 25, 0.4);
//   auto merged = TranscriptPass::merge(record.lines, pass, MeetingTrack::me);
//   auto status = TranscriptPassStatus::improved(TranscriptPass::changed(record.lines, merged),
//                                                merged.size());
//   status.line();   // "Transcript improved after the meeting: 3 of 120 lines changed"

#include <cstddef>
#include <string>
#include <vector>

#include "NelvaCore/Engines/PassToken.hpp"
#include "NelvaCore/Meetings/Records/MeetingTrack.hpp"
#include "NelvaCore/Meetings/Records/TranscriptLine.hpp"

namespace nelva::TranscriptPass {

// One line of a second reading, in meeting seconds.
struct Line {
  double start = 0;
  double end = 0;
  std::string text;

  bool operator==(const Line&) const = default;
};

// The tokens grouped into lines, in token order. A token that starts a word (its text begins with
// a space or "▁") closes the line before it when the gap to the previous token is more than
// `pause` or it lies more than `maxLine` after the line's first token; other tokens always join.
// A line is its words joined by single spaces ("▁" read as a space), from `offset` plus its first
// token's time (a negative time read as 0) to `offset` plus its last token's time plus `tail`;
// a line without words is left out.
std::vector<Line> lines(const std::vector<PassToken>& tokens, double offset, double pause,
                        double maxLine, double tail);

// The whole transcript with the pass lines of `track` folded in. A pass line replaces the live
// Bangla lines (not dictated) of that track it overlaps when it touches no dictated line, at most
// half of it lies on English lines and all those live lines have one speaker and diarized
// speaker; it takes the chunk and speakers of the one it overlaps most. A live line stays when
// accepted pass lines cover less than 40 % of it (and the pass lines inside it go), or when no
// remaining pass line overlaps it. The result is sorted stably by start, `me` first on equal
// starts.
std::vector<TranscriptLine> merge(const std::vector<TranscriptLine>& live,
                                  const std::vector<Line>& pass, MeetingTrack track);

// How many lines of `after` have a text (in the echo filter's comparison form) that no line of
// `before` has; repeats count each time.
std::size_t changed(const std::vector<TranscriptLine>& before,
                    const std::vector<TranscriptLine>& after);

}  // namespace nelva::TranscriptPass
