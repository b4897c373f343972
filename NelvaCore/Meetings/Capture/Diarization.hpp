#pragma once

// What diarization does to a meeting's notes once its transcript lines carry speaker labels.
// Notes written while the meeting ran only knew the two tracks, so their owners are the plain
// track labels "Me" and "Them"; relabel() gives such an owner the label of the line that was
// being spoken at the item's time. Pure functions of their arguments; any thread may call them.
//
//   record.chunkNotes = Diarization::relabel(record.chunkNotes, record.lines);

#include <vector>

#include "NelvaCore/Meetings/Records/NoteItem.hpp"
#include "NelvaCore/Meetings/Records/TranscriptLine.hpp"

namespace nelva::Diarization {

// Every note item whose owner is "Me" or "Them" (in any letter case) and that has a time gets as
// owner the speaker of the line of that track ("Me": me, "Them": them) whose start lies nearest
// to the item's time, the earliest listed such line on a tie. Items without a time, with any
// other owner or whose track has no line stay as they are; entries and items keep their order
// and every other field.
std::vector<ChunkNotes> relabel(const std::vector<ChunkNotes>& notes,
                                const std::vector<TranscriptLine>& lines);

}  // namespace nelva::Diarization
