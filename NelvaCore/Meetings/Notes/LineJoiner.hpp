#pragma once

// Puts a meeting's lines of both tracks in time order and joins neighbouring lines of one
// speaker that chunking or a short pause cut apart. Dictated lines are never joined. Pure
// functions and constants; any thread.
//
//   record.lines = LineJoiner::join(record.lines);

#include <cstddef>
#include <vector>

#include "NelvaCore/Meetings/Records/TranscriptLine.hpp"

namespace nelva::LineJoiner {

// A pause shorter than this always allows a join, seconds.
inline constexpr double gap = 1.0;
// A line of at most this many words is short.
inline constexpr std::size_t shortWords = 2;
// A pause shorter than this allows a join when either line is short, seconds.
inline constexpr double shortGap = 3.0;
// The longest span of a joined line, seconds.
inline constexpr double maxLine = 30.0;

// True when `next` may be appended to `previous`: same track, speaker, diarized speaker, chunk
// and language, neither dictated, the joined span at most maxLine, and a pause (negative for an
// overlap) below gap, or below shortGap when either line has at most shortWords words.
bool fits(const TranscriptLine& previous, const TranscriptLine& next);
// The lines sorted stably by start (on equal starts `me` before `them`), each run of lines that
// fit the line joined so far made one line: the first line's fields, the latest end, the texts
// joined by single spaces.
std::vector<TranscriptLine> join(const std::vector<TranscriptLine>& lines);

}  // namespace nelva::LineJoiner
