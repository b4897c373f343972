#pragma once

// Drops the lines of the microphone track that only repeat the call audio: the remote voice the
// microphone heard again from the speakers. A `me` line is such an echo when it overlaps a `them`
// line for at least half of the shorter line's duration and the two texts are nearly the same.
// Pure functions and constants; any thread.
//
//   record.lines = EchoFilter::drop(record.lines);
//   double same = EchoFilter::ratio("Okay, let's start.", "okay lets start");   // about 0.93

#include <string>
#include <string_view>
#include <vector>

#include "NelvaCore/Meetings/Records/TranscriptLine.hpp"

namespace nelva::EchoFilter {

// The least text similarity of an echo.
inline constexpr double similarity = 0.6;
// The least time overlap of an echo, as a share of the shorter line.
inline constexpr double timeShare = 0.5;

// The comparison form of a text: lower-cased, every punctuation scalar (the danda too) made a
// space, runs of whitespace made one space, none at either end.
std::string normalize(std::string_view text);
// 1 minus the character edit distance of the two normalised texts over the longer one's length
// (characters are grapheme clusters, canonically equal ones equal); two empty texts give 1, one
// empty text 0.
double ratio(std::string_view a, std::string_view b);
// True when `me` overlaps `them` for at least timeShare of the shorter duration (a floor of
// 0.01 s) and their texts reach `similarity`; the texts are compared only after the time test.
bool isEcho(const TranscriptLine& me, const TranscriptLine& them);
// The lines without every undictated `me` line that is an echo of an undictated `them` line, in
// input order; every other line unchanged.
std::vector<TranscriptLine> drop(const std::vector<TranscriptLine>& lines);

}  // namespace nelva::EchoFilter
