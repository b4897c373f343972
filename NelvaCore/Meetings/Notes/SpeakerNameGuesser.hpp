#pragma once

// Names for a finished meeting's diarized speakers ("Speaker 2" and the like), proposed only
// from the people invited to it (MeetingRecord::invitedNames). Three rules first: the call
// window's peer for the one remote speaker; the one invitee of a one-to-one meeting; an invitee
// addressed by name just before a speaker's turn. Then, for speakers the rules leave open, one
// language-model prompt over at most 80 transcript lines. The result is suggestions for the user
// to confirm; nothing here changes the record.
//
//   auto proposals = SpeakerNameGuesser::suggest(record, writer.model());
//   record.speakerSuggestions = proposals;
//
// | rule                                           | source     | confidence                 |
// | call peer, one remote speaker                  | callWindow | 0.95                       |
// | one invitee, one remote speaker                | oneToOne   | 0.9                        |
// | one invitee, no remote speaker, one room voice | oneToOne   | 0.85                       |
// | invitee addressed before a turn                | addressed  | 0.5 + 0.4 × best ÷ all     |
// | language model                                 | model      | 0.5                        |
//
// Thread contract: pure functions of their arguments; suggest blocks only for the one model
// call (as long as the model's own time limits allow) and works on the record it is given.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "NelvaCore/Meetings/Notes/NotesModel.hpp"
#include "NelvaCore/Meetings/Records/MeetingRecord.hpp"

namespace nelva::SpeakerNameGuesser {

// The model call's texts, sent byte for byte.
inline constexpr std::string_view systemText =
    "You match speakers in a meeting transcript to the people invited to the meeting. Use only "
    "clear evidence: someone addressing a person by name right before they speak, people "
    "introducing themselves, or a role that only one invitee has. If unsure about a speaker, "
    "leave them out. Use only names from the invitee list, spelled exactly as given. The "
    "transcript may be in Bangla, English or both.";
inline constexpr std::string_view schemaText =
    R"({"type":"object","properties":{"guesses":{"type":"array","items":{"type":"object",)"
    R"("properties":{"speaker":{"type":"string"},"name":{"type":"string"},"reason":{"type":)"
    R"("string"}},"required":["speaker","name","reason"]}}},"required":["guesses"]})";
inline constexpr int maxTokens = 300;
inline constexpr std::size_t promptLines = 80;

// No invitees: nothing. Otherwise the rule suggestions, then, when a model is given (it may be
// null) and some speaker other than "Me" has neither a name nor a rule suggestion, the model's
// suggestions for those speakers. A failing model call leaves the rule suggestions alone (the
// failure goes to Diagnostics). Never throws for the model's sake.
std::vector<SpeakerSuggestion> suggest(const MeetingRecord& record,
                                       const std::shared_ptr<NotesModel>& model);

// The three rules: at most one call-peer or one-to-one suggestion, then one addressed
// suggestion per addressed speaker, in the order of the speaker's first addressed turn.
std::vector<SpeakerSuggestion> ruleSuggestions(const MeetingRecord& record);

// Whether the text calls the person by the first word of the name or by an alias (letter case
// ignored; candidates shorter than 3 characters are never found): an occurrence counts when no
// letter of any script stands right before it and no ASCII letter right after it, so a Bangla
// ending after the name still counts ("অ্যানার").
bool mentions(std::string_view text, std::string_view name,
              const std::vector<std::string>& aliases);

// The user text: the invitees, the speakers to name and the lines around mentions of invitees
// first, then the meeting's first lines, at most maxLines in meeting order, each
// "[mm:ss] Speaker: text". Dictated lines are left out.
std::string prompt(const MeetingRecord& record, std::size_t maxLines);

// The model's reply read as {"guesses": [{"speaker", "name"}, ...]}: guesses for speakers of the
// record other than "Me" that name an invitee (letter case ignored; spelled as the invitee list
// spells it), each invitee once. Anything else in the reply gives no suggestions.
std::vector<SpeakerSuggestion> parse(std::string_view reply, const MeetingRecord& record);

}  // namespace nelva::SpeakerNameGuesser
