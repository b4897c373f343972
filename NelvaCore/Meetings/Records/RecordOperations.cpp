// The operations of a meeting record that the meeting side shares: its speakers and their
// names, the notes version to show, installing a version, done marks and renaming a speaker.
// Each works on the record it is called on; the caller saves it.

#include <algorithm>
#include <cmath>
#include <set>
#include <utility>

#include "NelvaCore/Foundation/UUID.hpp"
#include "NelvaCore/Meetings/Records/MeetingRecord.hpp"
#include "NelvaCore/Text/TextPattern.hpp"
#include "NelvaCore/Text/Unicode.hpp"

namespace nelva {

namespace {

// Two absent values match, and an absent one does not match a present one. Present texts compare
// by canonical equivalence, so a composed "é" equals "e" with a combining accent.
bool sameOptionalText(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  if (!a || !b) return !a && !b;
  return Unicode::canonicallyEqual(*a, *b);
}

// An action that the user marked done in an older version stands for a new one with the same id,
// or with the same sentence, owner, due words and time.
bool sameAction(const NoteItem& done, const NoteItem& item) {
  if (done.id == item.id) return true;
  return Unicode::canonicallyEqual(done.text, item.text) &&
         sameOptionalText(done.owner, item.owner) && sameOptionalText(done.due, item.due) &&
         done.time == item.time;
}

}  // namespace

// Gives each label once, in the order of its first line. The set holds views into the strings of
// lines, which do not change here.
std::vector<std::string> MeetingRecord::speakers() const {
  std::vector<std::string> labels;
  std::set<std::string_view> seen;
  for (const auto& each : lines) {
    if (seen.insert(each.speaker).second) labels.push_back(each.speaker);
  }
  return labels;
}

std::string MeetingRecord::displayName(std::string_view label) const {
  const auto found = speakerNames.find(std::string(label));
  return found == speakerNames.end() ? std::string(label) : found->second;
}

// Replaces labels in the text by their names, the longest label first. With the labels "Ann" and
// "Ann Lee", starting with "Ann" would change the start of "Ann Lee", and the longer label would
// no longer be found.
std::string MeetingRecord::resolvingSpeakers(std::string_view text) const {
  std::vector<std::pair<std::size_t, const std::pair<const std::string, std::string>*>> ordered;
  ordered.reserve(speakerNames.size());
  for (const auto& entry : speakerNames) {
    ordered.emplace_back(Unicode::graphemeCount(entry.first), &entry);
  }
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  std::string result(text);
  for (const auto& [length, entry] : ordered) {
    // The label is escaped so that its characters are matched literally. The word boundaries keep
    // "Speaker 1" from matching inside "Speaker 10".
    const auto pattern = TextPattern::compile("\\b" + TextPattern::escaped(entry->first) + "\\b");
    if (pattern && pattern->found(result)) result = pattern->replacingAll(result, entry->second);
  }
  return result;
}

// Searches from the newest version back, first for the wanted language with the record's template,
// then for the language alone. The result is a copy, so changing it does not change the record.
std::optional<MeetingNotes> MeetingRecord::currentNotes(
    std::optional<NotesLanguage> language) const {
  const NotesLanguage wanted = language.value_or(notesLanguage);
  for (auto version = notes.rbegin(); version != notes.rend(); ++version) {
    if (version->language == wanted && version->template_ == template_) return *version;
  }
  for (auto version = notes.rbegin(); version != notes.rend(); ++version) {
    if (version->language == wanted) return *version;
  }
  return std::nullopt;
}

// Labels other than "Me" with at least one line on the microphone track, in the order speakers()
// gives them.
std::vector<std::string> MeetingRecord::roomSpeakers() const {
  std::set<std::string_view> onMicrophone;
  for (const auto& each : lines) {
    if (each.track == MeetingTrack::me) onMicrophone.insert(each.speaker);
  }
  std::vector<std::string> room;
  for (auto& label : speakers()) {
    // Moving the label out is fine for the set, whose views refer to lines and not to this list.
    if (label != "Me" && onMicrophone.contains(label)) room.push_back(std::move(label));
  }
  return room;
}

bool MeetingRecord::micOnly() const {
  return tracks.size() == 1 && tracks.front() == MeetingTrack::me;
}

bool MeetingRecord::onlyUsersSide() const { return micOnly() && roomSpeakers().empty(); }

bool MeetingRecord::inPerson() const { return !roomSpeakers().empty(); }

// Only a strictly smaller distance replaces the best so far, so a tie goes to the line stored
// first: with starts 10 and 14 in that order, 12 gives the line at 10. Without lines the result is
// empty.
std::optional<TranscriptLine> MeetingRecord::line(double near) const {
  const TranscriptLine* nearest = nullptr;
  double best = 0;
  for (const auto& each : lines) {
    const double distance = std::fabs(each.start - near);
    if (!nearest || distance < best) {
      nearest = &each;
      best = distance;
    }
  }
  if (!nearest) return std::nullopt;
  return *nearest;
}

// Installs a version in place of those with the same language and template, and carries done marks
// over from all the stored versions, whatever their language or template.
void MeetingRecord::apply(MeetingNotes version) {
  // These pointers lead into notes and must not be used once versions are erased below.
  std::vector<const NoteItem*> done;
  for (const auto& older : notes) {
    for (const auto& action : older.actions) {
      if (action.done) done.push_back(&action);
    }
  }
  for (auto& action : version.actions) {
    if (std::any_of(done.begin(), done.end(),
                    [&](const NoteItem* kept) { return sameAction(*kept, action); })) {
      action.done = true;
    }
  }
  // The marks are read from the versions about to be replaced, so they are taken before any goes.
  std::erase_if(notes, [&](const MeetingNotes& older) {
    return older.language == version.language && older.template_ == version.template_;
  });
  // Selecting the new version's language and template makes currentNotes() return it. Both are
  // read before version is moved away.
  notesLanguage = version.language;
  template_ = version.template_;
  notes.push_back(std::move(version));
}

// The version currently shown decides the new mark, and every version holding the id is then set
// to it rather than flipped. If the shown one is done and another is not, both end up not done.
void MeetingRecord::toggleAction(std::string_view itemID) {
  // Ids are compared exactly, so a UUID is first put into canonical form; text that is not a UUID
  // is used as it came.
  const std::string id = canonicalUUID(itemID).value_or(std::string(itemID));
  const auto current = currentNotes();
  if (!current) return;
  const auto item = std::find_if(current->actions.begin(), current->actions.end(),
                                 [&](const NoteItem& action) { return action.id == id; });
  if (item == current->actions.end()) return;
  const bool mark = !item->done;
  for (auto& version : notes) {
    const auto held = std::find_if(version.actions.begin(), version.actions.end(),
                                   [&](const NoteItem& action) { return action.id == id; });
    if (held != version.actions.end()) held->done = mark;
  }
}

// An empty name, or one equal to the label, removes the stored entry, so displayName falls back to
// the label. Otherwise the name is stored without surrounding white space.
void MeetingRecord::rename(std::string_view speaker, std::string_view name) {
  const std::string_view trimmed = Unicode::trimWhitespace(name);
  if (trimmed.empty() || trimmed == speaker) {
    speakerNames.erase(std::string(speaker));
  } else {
    speakerNames[std::string(speaker)] = std::string(trimmed);
  }
}

}  // namespace nelva
