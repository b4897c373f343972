#pragma once

// The rules that carry diarized speaking turns into a meeting record: each line takes the speaker
// who overlaps it most (apply), small microphone speakers of a call fold into the main one
// (foldMicNoise), the microphone speaker who owns the machine is found by voiceprint or share of
// talk (owner) and recorded (setOwner), notes owned by "Me" or "Them" take the label of the line
// nearest in time (relabel), and a new detection on a stored meeting first takes every diarized
// label out (labels, forget) and afterwards gives the user's names to the new labels by voice
// (carryNames). Labels compare as exact text; a tie broken by label goes to the one first in
// text order. Voices compare by the dot product of the two unit-length embeddings, and only at
// equal lengths. Pure functions: setOwner and forget change the record they are given, the rest
// return new values; any thread may call them.
//
//   auto mic = Diarization::foldMicNoise(turns[MeetingTrack::me], /*onCall=*/true, 60, 0.1, 0.25);
//   record.lines = Diarization::apply(mic, record.lines, MeetingTrack::me);
//   auto found = Diarization::owner(mic, diarizer->speakerEmbeddings(), voiceprint, 0.55f, 0.6);
//   Diarization::setOwner(found ? std::optional(found->speaker) : std::nullopt, record);

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "NelvaCore/Meetings/Capture/Diarization.hpp"
#include "NelvaCore/Meetings/Capture/SpeakerTurn.hpp"
#include "NelvaCore/Meetings/Records/MeetingRecord.hpp"

namespace nelva {

// The microphone speaker found to be the machine's owner.
struct OwnerMatch {
  std::string speaker;
  // A voiceprint match, a share of at least 0.8, or the only microphone speaker: sure enough to
  // teach the voice memory from.
  bool confident = false;

  bool operator==(const OwnerMatch&) const = default;
};

namespace Diarization {

// The lines in their order; each line of the track takes the label whose turns overlap it for
// the most seconds in sum (on equal sums the label first in text order). A line no turn overlaps
// by more than zero, and every line of the other track, stays as it was.
std::vector<TranscriptLine> apply(const std::vector<SpeakerTurn>& turns,
                                  const std::vector<TranscriptLine>& lines, MeetingTrack track);

// With a voiceprint (not empty): the microphone speaker whose embedding is most similar to it,
// confident, when that similarity reaches the threshold; otherwise a lone microphone speaker, not
// confident, unless its similarity is below half the threshold; otherwise none. Without one: the
// speaker with the most talk time when its share reaches dominantShare, confident from 0.8 or
// when alone. None without turns.
std::optional<OwnerMatch> owner(const std::vector<SpeakerTurn>& micTurns,
                                const std::map<std::string, std::vector<float>>& embeddings,
                                const std::optional<std::vector<float>>& voiceprint,
                                float threshold, double dominantShare);

// During a call (onCall), gives the turns of every microphone speaker that is not the main one
// and has neither bigShare of the talk time nor minSeconds and minShare of it to the main
// speaker. Count, order and times of the turns stay; off a call nothing changes.
std::vector<SpeakerTurn> foldMicNoise(const std::vector<SpeakerTurn>& turns, bool onCall,
                                      double minSeconds, double minShare, double bigShare);

// Makes the label the record's owner: the old owner's microphone lines shown as "Me" get their
// label back, the new owner's microphone lines show "Me" and keep the label in diarizedSpeaker,
// and the new owner's name and suggestions are removed. The owner the record already has changes
// nothing.
void setOwner(const std::optional<std::string>& owner, MeetingRecord& record);

// The note-item forms of relabel (the chunk-notes form is in Diarization.hpp): every item owned by
// "Me" or "Them" (any letter case) with a time takes the label of the nearest line of its track.
std::vector<NoteItem> relabel(const std::vector<NoteItem>& items,
                              const std::vector<TranscriptLine>& lines);
// The summary, decisions, actions and questions relabelled; every other field kept.
MeetingNotes relabel(const MeetingNotes& notes, const std::vector<TranscriptLine>& lines);

// Every diarized label of the lines (speaker and diarizedSpeaker, "Me" and "Them" left out) with
// the track on which it labels the most lines; equal counts give the microphone track.
std::map<std::string, MeetingTrack> labels(const MeetingRecord& record);

// Takes every diarized label out of the record: lines show their track's default label and lose
// diarizedSpeaker, note owners that were diarized labels become "Me" or "Them" by the label's
// track, and the owner, embeddings, suggestions and names are cleared. Returns labels() of the
// record as it was.
std::map<std::string, MeetingTrack> forget(MeetingRecord& record);

// The user's names carried from old labels to the new labels in use, by voice: the most similar
// pairs (at least the threshold) first, one name per new label and one new label per name; an
// old label without an old embedding keeps its name while it is still in use.
std::map<std::string, std::string> carryNames(
    const std::map<std::string, std::string>& names,
    const std::map<std::string, std::vector<float>>& oldEmbeddings,
    const std::map<std::string, std::vector<float>>& newEmbeddings,
    const std::set<std::string>& used, float threshold);

}  // namespace Diarization
}  // namespace nelva
