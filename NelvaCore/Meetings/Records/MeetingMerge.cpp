// Merging finished recordings of one call into a new meeting: the recordings ("pieces") are laid
// end to end on one timeline in the order they started, each piece's chunks packed into one run
// of numbers after the previous piece's, numbered speakers renumbered so that the pieces' people
// stay apart, and the chunk files copied into the new meeting's folder.

#include <algorithm>
#include <cstdint>
#include <exception>
#include <map>
#include <set>
#include <stdexcept>
#include <utility>

#include "NelvaCore/Foundation/AtomicFile.hpp"
#include "NelvaCore/Foundation/Cancellation.hpp"
#include "NelvaCore/Foundation/Diagnostics.hpp"
#include "NelvaCore/Foundation/UUID.hpp"
#include "NelvaCore/Meetings/Records/MeetingLibrary.hpp"
#include "NelvaCore/Meetings/Records/MeetingTrack.hpp"
#include "NelvaCore/Text/TextPattern.hpp"

namespace nelva {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view component = "MeetingLibrary";

// The label check uses this pattern as a whole match, so a label that merely contains "Speaker 3"
// keeps its own name and uses up no new number.
const TextPattern& numberedLabel() {
  static const TextPattern pattern("Speaker [0-9]+");
  return pattern;
}

// The boundaries make a mention count only as a word of its own: "Speaker 12" is found with both
// digits, never as "Speaker 1", and "Speaker 12b" is left alone.
const TextPattern& numberedMention() {
  static const TextPattern pattern("\\bSpeaker [0-9]+\\b");
  return pattern;
}

// Brings an id to one spelling for comparing, so that two spellings of the same UUID are equal.
// Text that is not a UUID stays as it is.
std::string idText(std::string_view id) { return canonicalUUID(id).value_or(std::string(id)); }

// One piece's view of the new timeline: where it starts, its new chunk numbers and its speakers'
// new labels or names.
struct PieceShift {
  // Refers into the list of pieces, which must not change while a shift is in use.
  const MeetingRecord& piece;
  double offset = 0;
  std::map<std::int64_t, std::int64_t> chunks;
  // Holds the numbered labels only; speaker() works out the rest.
  std::map<std::string, std::string> renamed;

  // The new numbers are tried first, then the owner's fixed label, and any other label gives way
  // to the piece's display name for it.
  std::string speaker(const std::string& label) const {
    if (const auto found = renamed.find(label); found != renamed.end()) return found->second;
    // The owner keeps the label the rest of the system knows them by (who is in the room, whose
    // microphone it is); their name goes over as a display name instead.
    if (label == owner()) return label;
    return piece.displayName(label);
  }

  static std::string owner() { return std::string(defaultSpeaker(MeetingTrack::me)); }

  // Moves a copy of a note item onto the new timeline. The mentions are replaced in a single pass
  // over the old text, so when "Speaker 1" becomes "Speaker 2" and "Speaker 2" becomes "Speaker
  // 3", the first is not renamed a second time.
  NoteItem shifted(NoteItem item) const {
    item.id = makeUUID();
    if (item.time) *item.time += offset;
    if (item.owner) item.owner = speaker(*item.owner);
    item.text = numberedMention().replacingAll(item.text, [&](const TextPattern::Match& match) {
      return speaker(std::string(match.text));
    });
    return item;
  }
};

// A piece that is itself a merge contributes the recordings it was made from instead of its own
// id. That exposes overlaps: a merge of A and B chosen together with B gives A, B, B.
std::vector<std::string> mergedFrom(const std::vector<MeetingRecord>& pieces) {
  std::vector<std::string> ids;
  for (const auto& piece : pieces) {
    if (piece.mergedFrom) {
      ids.insert(ids.end(), piece.mergedFrom->begin(), piece.mergedFrom->end());
    } else {
      ids.push_back(piece.id);
    }
  }
  return ids;
}

bool holdsTwice(const std::vector<std::string>& ids) {
  std::set<std::string> seen;
  for (const auto& id : ids) {
    if (!seen.insert(idText(id)).second) return true;
  }
  return false;
}

// The permissions are set after the copy because the copy can bring the source file's own with it.
void copyChunkFile(const fs::path& from, const fs::path& to) {
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
  fs::permissions(to, static_cast<fs::perms>(ownerOnlyFile));
}

}  // namespace

// Both texts must stay string literals: what() passes their data() on as a C string, which needs
// the closing zero and has to outlive the call.
std::string_view MeetingMergeError::description() const {
  return kind_ == Kind::unavailable
             ? "Choose at least two finished recordings that are still available."
             : "One of these recordings is already included in the selection.";
}

// When both records name a conference, that alone decides, even if their calendar events differ.
// Otherwise both need an event with the same id, start and source, so two events that share an id
// but start at different times are different calls.
bool MeetingRecord::sameCall(const MeetingRecord& other) const {
  if (meetConference && !meetConference->empty() && other.meetConference &&
      !other.meetConference->empty()) {
    return *meetConference == *other.meetConference;
  }
  if (!calendar || !other.calendar) return false;
  if (calendar->id.empty()) return false;
  return calendar->id == other.calendar->id && calendar->start == other.calendar->start &&
         calendar->source == other.calendar->source;
}

// Checks the whole selection before the new meeting's store is opened, then builds the record
// piece by piece while copying audio, and saves it last. The preferred recording supplies the
// title, source and template, and the notes language where possible.
MeetingRecord MeetingLibrary::merge(const std::vector<std::string>& ids, std::string_view preferred,
                                    const ActionAssignments& assignments,
                                    std::stop_token stop) const {
  // Checked before anything is loaded or written, since the rule is first called deep inside the
  // merging loop.
  if (!assignments) throw std::invalid_argument("merging needs the action assignment rule");

  // Each recording with the folder it was read from, whose audio goes with it.
  std::vector<std::pair<MeetingRecord, fs::path>> loaded;
  for (const auto& id : ids) {
    // A malformed id or a record that cannot be loaded is only skipped here; the count check
    // further down then refuses the whole merge.
    if (!canonicalUUID(id)) continue;
    const fs::path folder = directory(id);
    if (auto record = loadAt(folder)) loaded.emplace_back(std::move(*record), folder);
  }
  // A stable sort keeps recordings with the same start in the order the caller gave them.
  std::stable_sort(loaded.begin(), loaded.end(), [](const auto& a, const auto& b) {
    return a.first.startedAt < b.first.startedAt;
  });
  // The two lists run in parallel: folders[p] holds the audio of pieces[p], so neither may be
  // reordered alone.
  std::vector<MeetingRecord> pieces;
  std::vector<fs::path> folders;
  for (auto& [record, folder] : loaded) {
    pieces.push_back(std::move(record));
    folders.push_back(std::move(folder));
  }
  // An id given twice loads twice and passes this check; the duplicate check below catches it.
  if (pieces.size() != ids.size() || ids.size() < 2) throw MergeError::unavailable();
  const std::string preferredID = idText(preferred);
  const auto chosen = std::find_if(pieces.begin(), pieces.end(), [&](const MeetingRecord& piece) {
    return idText(piece.id) == preferredID;
  });
  if (chosen == pieces.end()) throw MergeError::unavailable();
  // A reference into the list, so no piece may be added or moved from here on.
  const MeetingRecord& lead = *chosen;
  if (std::any_of(pieces.begin(), pieces.end(), [](const MeetingRecord& piece) {
        return piece.status != MeetingStatus::ready;
      })) {
    throw MergeError::unavailable();
  }
  std::vector<std::string> from = mergedFrom(pieces);
  if (holdsTwice(from)) throw MergeError::duplicate();

  // The new notes carry a single language. The preferred recording's is used only if every piece
  // has current notes in it; one piece without them turns the choice to English.
  const bool everyPieceHasTheLanguage =
      std::all_of(pieces.begin(), pieces.end(), [&](const MeetingRecord& piece) {
        return piece.currentNotes(lead.notesLanguage).has_value();
      });
  const NotesLanguage language =
      everyPieceHasTheLanguage ? lead.notesLanguage : NotesLanguage::english;

  MeetingRecord merged{.id = makeUUID(),
                       .title = lead.title,
                       .startedAt = pieces.front().startedAt,
                       .duration = 0,
                       .source = lead.source,
                       .status = MeetingStatus::ready,
                       .mergedFrom = std::move(from),
                       .template_ = lead.template_,
                       .notesLanguage = language};
  // Going through the tracks in a fixed order lists each one once, however many pieces have it.
  for (const MeetingTrack track : {MeetingTrack::me, MeetingTrack::them}) {
    if (std::any_of(pieces.begin(), pieces.end(), [&](const MeetingRecord& piece) {
          return std::find(piece.tracks.begin(), piece.tracks.end(), track) != piece.tracks.end();
        })) {
      merged.tracks.push_back(track);
    }
  }
  if (std::all_of(pieces.begin(), pieces.end(),
                  [&](const MeetingRecord& piece) { return piece.platform == lead.platform; })) {
    merged.platform = lead.platform;
  }
  // The preferred piece is asked about itself too: without a conference name and a calendar
  // event it is not the same call as anything, so the new meeting then claims neither.
  if (std::all_of(pieces.begin(), pieces.end(),
                  [&](const MeetingRecord& piece) { return piece.sameCall(lead); })) {
    merged.calendar = lead.calendar;
    merged.meetConference = lead.meetConference;
  }

  // The owner is one person in every piece: the preferred piece's name for them, else the name
  // of the earliest piece that has one.
  std::vector<const MeetingRecord*> naming{&lead};
  for (const auto& piece : pieces) naming.push_back(&piece);
  for (const MeetingRecord* piece : naming) {
    if (const auto name = piece->speakerNames.find(PieceShift::owner());
        name != piece->speakerNames.end()) {
      merged.speakerNames.insert({name->first, name->second});
      break;
    }
  }

  const std::shared_ptr<ChunkStore> target = store(merged.id);
  try {
    MeetingNotes combined{.title = lead.title,
                          .language = language,
                          .template_ = lead.template_,
                          .createdAt = Date::now()};
    // Entries are collected here and handed to the store together, once all files are copied.
    std::vector<ChunkStore::Entry> index;
    // These three run on across the pieces: the next free speaker number, the next free chunk
    // number and the start of the current piece on the new timeline.
    std::int64_t speakerCounter = 1;
    std::int64_t base = 0;
    double offset = 0;

    for (std::size_t p = 0; p < pieces.size(); ++p) {
      const MeetingRecord& piece = pieces[p];
      const fs::path& folder = folders[p];
      throwIfCancelled(stop);
      std::vector<ChunkStore::Entry> entries;
      std::unique_ptr<ChunkStore> source;
      // A recording without audio has no entries, yet its lines and processed chunks still receive
      // new numbers.
      if (ChunkStore::hasAudio(folder)) {
        source = std::make_unique<ChunkStore>(folder);
        entries = source->chunks();
      }

      PieceShift shift{.piece = piece, .offset = offset};
      // The set sorts the chunk numbers from all three sources and drops repeats, which closes
      // gaps but keeps the order: chunks 0, 2 and 5 of the first piece become 0, 1 and 2, and the
      // next piece begins at 3. Since every number used below is in it, the at() lookups find
      // their entry.
      std::set<std::int64_t> numbers;
      for (const auto& entry : entries) numbers.insert(entry.index);
      for (const auto& line : piece.lines) numbers.insert(line.chunk);
      numbers.insert(piece.processedChunks.begin(), piece.processedChunks.end());
      for (const std::int64_t number : numbers) shift.chunks[number] = base++;

      for (const auto& entry : entries) {
        throwIfCancelled(stop);
        const std::int64_t number = shift.chunks.at(entry.index);
        std::vector<MeetingTrack> copied;
        for (const MeetingTrack track : entry.tracks) {
          const fs::path file = source->url(entry.index, track);
          // Audio that retention or the user removed is simply not carried over.
          if (!fs::exists(file)) continue;
          copyChunkFile(file, target->url(number, track));
          copied.push_back(track);
        }
        // A chunk with no file left gets no index entry, but its number stays taken, so transcript
        // lines can still refer to it.
        if (!copied.empty()) {
          index.push_back({.index = number,
                           .start = entry.start + offset,
                           .duration = entry.duration,
                           .tracks = std::move(copied)});
        }
      }

      for (const std::int64_t number : piece.processedChunks) {
        merged.processedChunks.push_back(shift.chunks.at(number));
      }

      // Has to run before the lines and notes are moved, because both read the new labels. Numbers
      // continue from piece to piece: after a first piece with two numbered speakers, the second
      // piece's "Speaker 1" becomes "Speaker 3".
      for (const auto& label : piece.speakers()) {
        if (!numberedLabel().matchesWhole(label)) continue;
        const std::string renamed = "Speaker " + std::to_string(speakerCounter++);
        shift.renamed[label] = renamed;
        // A name given to a numbered speaker moves to the new label; the lines themselves go on
        // using the label.
        if (const auto name = piece.speakerNames.find(label); name != piece.speakerNames.end()) {
          merged.speakerNames[renamed] = name->second;
        }
      }

      for (const auto& line : piece.lines) {
        TranscriptLine moved = line;
        moved.id = makeUUID();
        moved.start += offset;
        moved.end += offset;
        moved.chunk = shift.chunks.at(line.chunk);
        moved.speaker = shift.speaker(line.speaker);
        moved.diarizedSpeaker.reset();
        merged.lines.push_back(std::move(moved));
      }

      for (const auto& note : piece.userNotes) {
        merged.userNotes.push_back(
            {.time = note.time + offset, .text = note.text, .mark = note.mark});
      }

      // A piece without notes in the chosen language contributes its current notes instead. With
      // none at all, it adds only its transcript and user notes.
      std::optional<MeetingNotes> notes = piece.currentNotes(language);
      if (!notes) notes = piece.currentNotes();
      if (notes) {
        for (const auto& item : notes->summary) combined.summary.push_back(shift.shifted(item));
        for (const auto& item : notes->decisions) combined.decisions.push_back(shift.shifted(item));
        for (const auto& item : notes->questions) combined.questions.push_back(shift.shifted(item));
        // The rule sees the piece's own labels and unshifted lines, so it must be asked before the
        // actions are moved.
        const std::vector<NoteItem> answer =
            assignments(notes->actions, piece.lines, piece.speakerNames);
        for (std::size_t i = 0; i < notes->actions.size(); ++i) {
          NoteItem action = notes->actions[i];
          // Answers belong to actions by position and may be fewer. An owner or due date already
          // in the notes wins over the answer.
          if (i < answer.size()) {
            if (!action.owner) action.owner = answer[i].owner;
            if (!action.due) action.due = answer[i].due;
          }
          // Shifting comes last so that an owner just filled in is translated to the new labels
          // too.
          combined.actions.push_back(shift.shifted(std::move(action)));
        }
      }

      // The next piece starts where this one ends, whatever pause lay between them. After a piece
      // of 600 seconds, a line at 10 moves to 610; with a second piece of 300 the total is 900.
      offset += piece.duration;
      merged.duration = offset;
    }

    if (!combined.isEmpty()) merged.apply(std::move(combined));
    target->adopt(std::move(index));
    save(merged);
    return merged;
  } catch (...) {
    // A failed or cancelled merge removes what it had written. Trouble in doing so is only
    // reported, so the caller still receives the original error.
    try {
      delete_(merged.id);
    } catch (const std::exception& error) {
      Diagnostics::report(component, "merged meeting not removed after a failure", error.what());
    }
    throw;
  }
}

}  // namespace nelva
