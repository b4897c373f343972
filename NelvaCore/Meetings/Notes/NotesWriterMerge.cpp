// The final notes of a meeting: one merge prompt over the notes taken along the way and the
// user's typed notes, then the checks and, for other languages, the translation.

#include <algorithm>
#include <chrono>

#include "NelvaCore/Foundation/Date.hpp"
#include "NelvaCore/Foundation/Deadline.hpp"
#include "NelvaCore/Foundation/UUID.hpp"
#include "NelvaCore/Meetings/Notes/NotesPrompts.hpp"
#include "NelvaCore/Meetings/Notes/NotesText.hpp"
#include "NelvaCore/Meetings/Notes/NotesWriter.hpp"
#include "NelvaCore/Meetings/Records/MeetingTime.hpp"
#include "NelvaCore/Text/Unicode.hpp"

namespace nelva {
namespace {

// Builds the final notes of a meeting from chunk notes and typed notes with a single model
// request. merge has mergeInput lay both sources out as one time-ordered block, sends it with the
// system text and schema, and lets parseMerge turn the reply into four lists. The result is then
// checked against the same sources, freed of duplicates and, if needed, translated. typedNotes
// decides which user notes count, and both the block and the checks use it, so private notes reach
// neither.
constexpr int mergeBudget = 2500;
// rewrite compares a record's title with this same word to recognise a default title, so the two
// have to change together.
constexpr std::string_view defaultTitle = "Meeting";

// The user notes a merge reads: not private, and not empty (blanks count as text).
std::vector<UserNote> typedNotes(const std::vector<UserNote>& userNotes) {
  std::vector<UserNote> typed;
  for (const auto& note : userNotes) {
    if (!note.isPrivate() && !note.text.empty()) typed.push_back(note);
  }
  return typed;
}

std::string mergeSystem(MeetingTemplate meetingTemplate, bool micOnly, bool inPerson) {
  std::string system(NotesPrompts::mergeSystemOpening);
  system += guidance(meetingTemplate);
  system += NotesPrompts::mergeSystemInstructions;
  // The line breaks below are added whether or not the optional sentences are, so a missing one
  // leaves an empty line in the prompt.
  if (micOnly) system += NotesPrompts::mergeMicOnly;
  system += '\n';
  if (inPerson) system += NotesPrompts::mergeInPerson;
  system += '\n';
  system += NotesPrompts::mergeEnglishOnly;
  return system;
}

// One list of the reply: every element with a usable text becomes an item of `kind`.
std::vector<NoteItem> items(const Json& object, std::string_view key, NoteKind kind,
                            const std::vector<double>& times) {
  const Json list = NotesText::member(object, key);
  // A list that is missing or of the wrong shape comes back empty without affecting the other
  // three.
  if (!NotesText::isArrayOfObjects(list)) return {};
  std::vector<NoteItem> result;
  for (const auto& element : list) {
    // "text" wins when present, also when it is not a string (then the element is dropped).
    const Json textValue = NotesText::member(element, element.contains("text") ? "text" : "task");
    if (!textValue.is_string()) continue;
    std::string text = NotesText::trimmed(textValue.get_ref<const std::string&>());
    // Filler the model writes in place of an answer is dropped like an empty text, so it does not
    // become a note.
    if (text.empty() || NotesText::isPlaceholder(text)) continue;

    std::optional<double> time;
    // Unlike in parseChunk there is no fallback: an item whose time is missing or cannot be parsed
    // stays without one.
    if (const Json timeValue = NotesText::member(element, "time"); timeValue.is_string()) {
      if (const auto said = parseMeetingTime(timeValue.get_ref<const std::string&>())) {
        time = NotesWriter::snap(*said, times);
      }
    }
    result.push_back(NoteItem{.id = makeUUID(),
                              .kind = kind,
                              .text = std::move(text),
                              .owner = NotesWriter::clean(NotesText::member(element, "owner")),
                              .due = NotesWriter::clean(NotesText::member(element, "due")),
                              .time = time,
                              .done = false});
  }
  return result;
}

}  // namespace

// Returns one line per note, and an empty string when there are no notes of either sort, which
// merge takes as the sign not to ask the model.
std::string NotesWriter::mergeInput(const std::vector<ChunkNotes>& chunkNotes,
                                    const std::vector<UserNote>& userNotes) {
  struct Entry {
    double time;
    std::string line;
  };
  std::vector<Entry> entries;
  for (const auto& chunk : chunkNotes) {
    for (const auto& item : chunk.items) {
      // Works on a copy, so the caller's notes keep their missing time. An untimed item from a
      // chunk starting at 600 is sorted and printed as if taken at 600.
      NoteItem stamped = item;
      if (!stamped.time) stamped.time = chunk.start;
      entries.push_back({NotesText::orderTime(stamped.time), noteLine(stamped)});
    }
  }
  for (const auto& note : typedNotes(userNotes)) {
    std::string label;
    if (note.mark) label = '(' + Unicode::lowercased(toString(*note.mark)) + ") ";
    entries.push_back({NotesText::orderTime(note.time), '[' + formatMeetingTime(note.time) + "] " +
                                                            std::string(NotesPrompts::userNoteTag) +
                                                            label + note.text});
  }
  // Stable: on equal times the chunk notes (added first) stay before the typed notes.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const Entry& a, const Entry& b) { return a.time < b.time; });
  std::string block;
  for (const auto& entry : entries) {
    if (!block.empty()) block += '\n';
    block += entry.line;
  }
  return block;
}

std::string NotesWriter::mergeUser(std::string_view input,
                                   const std::optional<std::string>& context,
                                   const std::optional<std::string>& domain) {
  std::string user;
  for (const auto* piece : {&context, &domain}) {
    // piece points to an optional, so the first star gives the optional and the second its string.
    // Context comes before domain, and an absent or empty one leaves no blank lines behind.
    if (*piece && !(*piece)->empty()) user += **piece + "\n\n";
  }
  user += NotesPrompts::notesHeading;
  user += input;
  return user;
}

std::string NotesWriter::mergeSchema(std::size_t notes) {
  // Keeps the minimum between 1 and 3: 0 notes give 1, 2 give 2, and 10 give 3.
  const std::size_t minItems = std::clamp<std::size_t>(notes, 1, 3);
  return std::string(NotesPrompts::mergeSchemaOpening) + std::to_string(minItems) +
         std::string(NotesPrompts::mergeSchemaClosing);
}

// Does not fail on a bad reply: an unreadable one is treated as an empty object, giving the
// default title and four empty lists.
MeetingNotes NotesWriter::parseMerge(std::string_view reply, const std::vector<double>& times,
                                     MeetingTemplate meetingTemplate, NotesLanguage language) {
  const Json object = jsonObject(reply).value_or(Json::object());
  MeetingNotes notes;
  notes.title = clean(NotesText::member(object, "title")).value_or(std::string(defaultTitle));
  notes.language = language;
  notes.template_ = meetingTemplate;
  notes.summary = items(object, "summary", NoteKind::summary, times);
  notes.decisions = items(object, "decisions", NoteKind::decision, times);
  notes.actions = items(object, "action_items", NoteKind::action, times);
  notes.questions = items(object, "open_questions", NoteKind::question, times);
  // The model name and duration are not known here; merge fills them in afterwards.
  notes.model.clear();
  notes.mergeMs = 0;
  notes.createdAt = Date::now();
  return notes;
}

MeetingNotes NotesWriter::merge(const std::vector<ChunkNotes>& chunkNotes,
                                const std::vector<UserNote>& userNotes,
                                MeetingTemplate meetingTemplate, NotesLanguage language,
                                bool micOnly, bool inPerson,
                                const std::optional<std::string>& context) const {
  const std::vector<UserNote> typed = typedNotes(userNotes);
  const std::string block = mergeInput(chunkNotes, userNotes);
  std::vector<double> times;
  for (const auto& chunk : chunkNotes) {
    for (const auto& item : chunk.items) {
      // Untimed items add nothing here, although mergeInput shows them at their chunk's start.
      // They are therefore neither snapping targets nor part of the count given to mergeSchema.
      if (item.time) times.push_back(*item.time);
    }
  }
  for (const auto& note : typed) times.push_back(note.time);
  // Sorted by the same key as the lines of the block, because chunk times and typed times were
  // appended one source after the other.
  std::sort(times.begin(), times.end(),
            [](double a, double b) { return NotesText::orderTime(a) < NotesText::orderTime(b); });

  // With nothing to merge the model is not called, but the empty notes still carry the language,
  // template and model name that were asked for.
  if (block.empty()) {
    MeetingNotes empty;
    empty.title = defaultTitle;
    empty.language = language;
    empty.template_ = meetingTemplate;
    empty.model = model_->name();
    empty.mergeMs = 0;
    empty.createdAt = Date::now();
    return empty;
  }

  const auto started = MonotonicClock::now();
  const std::string reply =
      model_->json(mergeSystem(meetingTemplate, micOnly, inPerson),
                   mergeUser(block, context, domain), mergeSchema(times.size()), mergeBudget);
  // The prompt asks for English, so the reply is labelled English until a translation has been
  // made.
  MeetingNotes notes = parseMerge(reply, times, meetingTemplate, NotesLanguage::english);
  // Runs from the inside out: supported, then checkedMinutes, then deduplicated. All three come
  // before the translation, so they see the wording of the merge and not a translated one.
  notes = deduplicated(checkedMinutes(supported(notes, chunkNotes, typed), chunkNotes, typed));
  if (language != NotesLanguage::english) notes = translate(notes, language);
  notes.language = language;
  notes.model = model_->name();
  // Read last, so the duration includes the checks and any translation as well as the merge
  // request.
  notes.mergeMs = millisecondsBetween(started, MonotonicClock::now());
  return notes;
}

}  // namespace nelva
