// New final notes for a stored meeting: translated, merged again, or re-taken from the
// transcript.

#include <algorithm>
#include <cmath>
#include <exception>
#include <map>

#include "NelvaCore/Foundation/Diagnostics.hpp"
#include "NelvaCore/Meetings/Notes/NotesWriter.hpp"

namespace nelva {

namespace {

// A re-take reads windows of a few minutes, so even a couple of words may carry a note.
constexpr int retakeMinWords = 2;
// Limits the context to the two latest results; chunkNotes then cuts their items further to its
// own limit.
constexpr std::size_t previousWindows = 2;

bool hasItems(const ChunkNotes& notes) { return !notes.items.empty(); }

std::vector<ChunkNotes> withItems(const std::vector<ChunkNotes>& notes) {
  std::vector<ChunkNotes> kept;
  std::ranges::copy_if(notes, std::back_inserter(kept), hasItems);
  return kept;
}

}  // namespace

// Groups the lines by start time into windows and takes notes on each in turn, feeding earlier
// results forward as context. The window must be above zero, since it is the divisor.
std::vector<ChunkNotes> NotesWriter::retake(const std::vector<TranscriptLine>& lines,
                                            const SpeakerNameMap& names, double window) const {
  // A copy takes the lower word limit, so this writer keeps its own. The minimum only ever lowers
  // it: 10 becomes 2, while 0 stays 0 and leaves the check off.
  NotesWriter writer = *this;
  writer.minWords = std::min(writer.minWords, retakeMinWords);

  std::map<std::int64_t, std::vector<TranscriptLine>> groups;
  for (const auto& line : lines) {
    if (line.dictated) continue;
    // With a window of 180, a line starting at 400 gets key 2, the window from 360 to 540.
    // Stretches without spoken lines get no entry, and the map hands the windows out in time
    // order.
    groups[static_cast<std::int64_t>(std::trunc(line.start / window))].push_back(line);
  }
  std::vector<ChunkNotes> results;
  std::int64_t index = 0;
  for (const auto& [key, group] : groups) {
    const double start = static_cast<double>(key) * window;
    double end = start + window;
    // A line may run past its window. If one ends at 550 in the window up to 540, the end moves to
    // 550, so parseChunk accepts times from that overhang.
    for (const auto& line : group) end = std::max(end, line.end);
    std::vector<NoteItem> previous;
    const std::size_t from =
        results.size() > previousWindows ? results.size() - previousWindows : 0;
    for (std::size_t i = from; i < results.size(); ++i) {
      previous.insert(previous.end(), results[i].items.begin(), results[i].items.end());
    }
    // Numbers count the results and not the keys, so keys 0, 1 and 4 become chunks 0, 1 and 2.
    // rewrite relies on this when it groups windows into sections.
    results.push_back(writer.chunkNotes(index++, start, end, group, names, previous));
  }
  return results;
}

// Picks the cheapest source that will do: translating stored English notes, merging stored section
// or chunk notes, or reading the transcript again. All changes go into a copy, so returning the
// record or throwing leaves the stored meeting as it was.
MeetingRecord NotesWriter::rewrite(const MeetingRecord& record, NotesLanguage language,
                                   MeetingTemplate meetingTemplate, bool retake,
                                   const std::optional<std::string>& context) const {
  MeetingRecord working = record;

  if (!retake && language != NotesLanguage::english) {
    // Searches from the back, so the latest matching version is translated. Without a match the
    // code goes on to a full merge.
    for (auto version = record.notes.rbegin(); version != record.notes.rend(); ++version) {
      if (version->language == NotesLanguage::english && version->template_ == meetingTemplate &&
          !version->isEmpty()) {
        working.apply(translate(*version, language));
        return working;
      }
    }
  }

  const auto sections = withItems(record.sectionNotes.value_or(std::vector<ChunkNotes>{}));
  std::vector<ChunkNotes> inputs;
  // Section notes win over chunk notes when at least one section has items.
  if (!retake) inputs = sections.empty() ? withItems(record.chunkNotes) : sections;

  if (inputs.empty()) {
    // Reached on request, but also when nothing stored has items. The bool parameter hides the
    // method of the same name, hence this->.
    const auto retaken = this->retake(record.lines, record.speakerNames, retakeWindow);
    const auto nonEmpty = withItems(retaken);
    if (!nonEmpty.empty()) {
      working.chunkNotes = retaken;
      // Old sections were made from the chunk notes just replaced, so they must not outlive them.
      working.sectionNotes.reset();
    } else if (retake && !record.notes.empty() && record.userNotes.empty()) {
      // The re-take found nothing and there are no user notes to merge, so the existing notes are
      // kept.
      return record;
    }
    if (useSections(retaken)) {
      const std::int64_t size = sectionSize(retakeWindow);
      std::map<std::int64_t, std::vector<ChunkNotes>> bySection;
      for (const auto& windowNotes : retaken)
        bySection[windowNotes.chunk / size].push_back(windowNotes);
      std::vector<ChunkNotes> made;
      // Integer division forms the groups: with a size of 3, windows 0 to 2 go to section 0 and 3
      // to 5 to section 1.
      for (const auto& [index, windows] : bySection) made.push_back(section(index, windows));
      working.sectionNotes = made;
      inputs = withItems(made);
      // If the selection left every section empty, the window notes are merged directly.
      if (inputs.empty()) inputs = nonEmpty;
    } else {
      inputs = nonEmpty;
    }
  }

  const auto room = record.roomSpeakers();
  const bool micOnly = record.tracks == std::vector<MeetingTrack>{MeetingTrack::me} && room.empty();
  const MeetingNotes merged = merge(inputs, record.userNotes, meetingTemplate,
                                    NotesLanguage::english, micOnly, !room.empty(), context);

  const auto current = record.currentNotes();
  // An empty merge does not replace notes with content, and the freshly taken chunk notes are
  // discarded with the copy.
  if (merged.isEmpty() && current && !current->isEmpty()) return record;
  const std::optional<std::string> oldTitle =
      current ? std::optional<std::string>(current->title) : std::nullopt;

  working.apply(merged);
  if (retake) {
    // After a re-take, versions in other languages or templates would still reflect the earlier
    // notes. The merged version is English with this template, so it passes the filter.
    std::erase_if(working.notes, [&](const MeetingNotes& version) {
      return version.language != NotesLanguage::english || version.template_ != meetingTemplate;
    });
  }
  const MeetingNotes base = working.currentNotes().value_or(merged);

  MeetingNotes final = base;
  if (language != NotesLanguage::english) {
    try {
      // If this throws, final still holds the English notes, and the duration and title below come
      // from them.
      final = translate(base, language);
      working.apply(final);
    } catch (const std::exception& error) {
      // Only a re-take of a record that had no notes before carries on; otherwise the error
      // reaches the caller.
      if (!retake || !record.notes.empty()) throw;
      // The meeting must end with notes even when the translation fails; the English ones stay,
      // and the user's choice of language is not lost silently.
      Diagnostics::report("NotesWriter", "notes translation failed after a re-take", error.what());
    }
  }

  working.stats.mergeMs = final.mergeMs;
  // A title equal to the previous notes' title follows the new notes. A different one is left
  // alone unless it is empty or the default word.
  if (oldTitle && working.title == *oldTitle) working.title = final.title;
  if (working.title.empty() || working.title == "Meeting") working.title = final.title;
  return working;
}

}  // namespace nelva
