#pragma once

// Names for the speakers of a call from the call's live captions. The browser extension reports
// each caption with the display name of the person speaking and wall-clock times, and the list of
// people in the call; these operations turn the captions into speaking turns on the meeting's own
// time line, pick out the other participants' names, and use the turns to name the speakers that
// diarization found on the remote track: as whole labels through the record's speakerNames, with
// suggestions where the captions are less sure (apply), or line by line (nameLines).
//
// No state and no instances: pure functions over values (apply and nameLines change only the
// record handed to them), safe to call from any thread at once.
//
//   auto turns = CaptionNaming::turns(messages, clock, {"Rahim Uddin"});
//   auto others = CaptionNaming::participants(messages, {"Rahim Uddin"});
//   auto named = CaptionNaming::apply(turns, record, 0.6, 0.35, 2.0,
//                                     SpeakerNameSource::captions);
//
// Names are compared with the user's own names and with each other in lower case (Unicode's
// default mapping) and under canonical equivalence, never trimmed or folded further; "text order"
// is code-point order of the canonical forms; lengths count user-perceived characters.

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "NelvaCore/Calls/BridgeMessage.hpp"
#include "NelvaCore/Calls/CaptionTurn.hpp"
#include "NelvaCore/Calls/MeetingClock.hpp"
#include "NelvaCore/Meetings/Records/MeetingRecord.hpp"
#include "NelvaCore/Meetings/Records/SpeakerSuggestion.hpp"
#include "NelvaCore/Meetings/Records/TranscriptLine.hpp"

namespace nelva::CaptionNaming {

// The lower-case names under which call applications show the user's own captions.
inline constexpr std::array<std::string_view, 4> selfLabels = {"you", "you (presenting)", "আপনি",
                                                               "me"};
// Captions appear after the words are spoken: a caption's start is taken this many seconds
// earlier than reported; its end is not moved.
inline constexpr double lag = 1.0;

// One remote speaker label and the caption name whose turns overlap its lines the most.
struct Match {
  std::string speaker;  // the label, as diarization put it on the lines
  std::string name;     // the caption name
  double share = 0;     // of the label's whole overlap with caption turns, the part on `name`
  double seconds = 0;   // seconds of overlap between the label's lines and `name`'s turns

  bool operator==(const Match&) const = default;
};

// A display name fit for use: trimmed of whitespace at both ends, without one role suffix in
// brackets at its end ("Ana Ruiz (Host)" gives "Ana Ruiz"); none for no name, an empty name, a
// name longer than 80 characters and a name that is only a role.
std::optional<std::string> clean(const std::optional<std::string>& name);

// The caption turns of a call, sorted by start (stable). Captions are grouped by their id, the
// last version of each standing for it at the place of its first; a caption without an id is a
// group of its own. Captions of the user (a self label or one of `selfNames`), without a usable
// name or without both times, ending before the clock's start or inside a pause, or that would
// not last, give no turn. Bridge times are milliseconds since 1970.
std::vector<CaptionTurn> turns(const std::vector<BridgeMessage>& messages,
                               const MeetingClock& clock,
                               const std::vector<std::string>& selfNames);

// The other people of the call: the cleaned names of the last participants message, leaving out
// the user (self labels, `selfNames` and every participants message's selfName) and later
// spellings of a name already given.
std::vector<std::string> participants(const std::vector<BridgeMessage>& messages,
                                      const std::vector<std::string>& selfNames);

// One match per speaker label of the remote track whose lines overlap some turn, sorted by label
// in text order; between names with equal overlap the one first in text order is taken.
std::vector<Match> matches(const std::vector<TranscriptLine>& lines,
                           const std::vector<CaptionTurn>& turns);

// Names the record's remote speakers from the turns. When the remote lines carry only the plain
// label "Them" (the track was not split into speakers), lines covered well enough by a caption
// name take it, the chunk notes' owners follow, and the result is empty. Otherwise every label
// without a name is named when its match's share reaches `nameShare` and its overlap
// `minSeconds`, or gets a suggestion of `source` (confidence: the share) when the share reaches
// `suggestShare` and the overlap half of `minSeconds`; suggestions of named labels are dropped and
// an empty list is stored as absent. Returns the matches that named labels. No turns: nothing.
std::vector<Match> apply(const std::vector<CaptionTurn>& turns, MeetingRecord& record,
                         double nameShare, double suggestShare, double minSeconds,
                         SpeakerNameSource source);

// Writes caption names into single remote lines that have no name yet and do not carry a caption
// name: the name that overlaps a line most, when that overlap is at least `minCover` of the
// line's duration (of 0.1 s for shorter lines). Where at least 60 % of a label's lines took one
// name, the notes are renamed from that label to the name; suggestions of labels no line carries
// any more are dropped, and the chunk notes' owners follow the lines. Never touches
// speakerNames. Returns how many lines were relabelled.
std::size_t nameLines(const std::vector<CaptionTurn>& turns, MeetingRecord& record,
                      double minCover);

}  // namespace nelva::CaptionNaming
