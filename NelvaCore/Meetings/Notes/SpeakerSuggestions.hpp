#pragma once

// What the user is asked about a meeting's speakers: the stored speaker suggestions still open,
// and accepting one, which turns it into the speaker's name. Operations on the record value they
// are given; whoever holds the record serialises access to it and saves it.
//
//   for (const auto& proposal : openSuggestions(record)) show(proposal);
//   confirm(record, proposal);       // speakerNames[proposal.speaker] = proposal.name
//
// Speaker labels compare under canonical equivalence, letter case significant.

#include <vector>

#include "NelvaCore/Meetings/Records/MeetingRecord.hpp"

namespace nelva {

// The stored suggestions whose speaker has no name yet and still speaks some line, at most one
// per speaker (the most confident; the earliest stored among equals), most confident first. A
// confidence that is not a number counts as the lowest. The record is not changed.
std::vector<SpeakerSuggestion> openSuggestions(const MeetingRecord& record);

// Names the suggestion's speaker (replacing an earlier name; a canonically equal key already in
// speakerNames keeps its spelling) and removes every stored suggestion for that speaker. An
// absent list stays absent; one that becomes empty stays present. Nothing else changes.
void confirm(MeetingRecord& record, const SpeakerSuggestion& suggestion);

}  // namespace nelva
