#pragma once

// Naming the lines of a meeting's remote track from speaking turns that carry names instead of
// diarization labels (turns made from call captions, or from names read off the call window),
// and reading those names off the call window: a caption line or a tile's accessibility label
// ("Anna is speaking", "Mute Anna's microphone") gives a name, which the host passes on with the
// meeting time as a SpeakerCue. Pure functions of their arguments apart from four constant
// patterns compiled once on first use; any thread may call them.
//
//   if (auto name = SpeakerCues::name("Active speaker: Anna Berg")) cue(now, *name);
//   auto [lines, named] = SpeakerCues::label(record.lines, turns, 0.3);
//   if (named > 0) record.lines = std::move(lines);
//   auto fromCues = SpeakerCues::label(record.lines, *record.speakerCues, "Rahim", 0.3);

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "NelvaCore/Meetings/Capture/SpeakerTurn.hpp"
#include "NelvaCore/Meetings/Records/SpeakerSuggestion.hpp"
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

// The name in a window label, read by the first of these (letter case ignored) that gives one:
// "<name>[,] [is|are] [currently] speaking|talking[.]", "Active speaker|Speaking|Now
// speaking|Talking <:,-> <name>", "<name> (speaking|talking)", "Mute <name>'s microphone" (either
// apostrophe). The label is trimmed of white space first and may hold at most 119 characters;
// the name is trimmed of spaces and ",.:-" and must not be empty or one of "you", "no one",
// "nobody", "someone", "everyone" (any letter case). The name keeps its letters' case.
std::optional<std::string> name(std::string_view label);

// Speaking turns from cues: sorted by time (equal times in input order), a cue at a time that
// also has a cue of another name is ambiguous and skipped; a cue of the last turn's name at most
// maxGap after its end extends it to time + poll, any other cue opens a turn [time, time + poll].
// Only the last turn is ever extended. Names compare under canonical equivalence. A cue whose time
// is not a number has no place on the time line and is left out.
std::vector<SpeakerTurn> turns(const std::vector<SpeakerCue>& cues, double maxGap, double poll);

// label() with turns(cues, 2.5, 0.5), less the turns of the user's own name `me` (letter case
// ignored), so that the user is never given to a remote line.
Labelling label(const std::vector<TranscriptLine>& lines, const std::vector<SpeakerCue>& cues,
                const std::optional<std::string>& me, double minCover);

}  // namespace nelva::SpeakerCues
