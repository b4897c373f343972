/*
 * Builds the script from which a meeting's notes are read aloud, one sentence to a line. notes
 * gathers the title, then the heading and items of the sections that hold something, and passes
 * them through sentence, which supplies a missing closing mark. Blank lines are dropped when the
 * script is joined. An empty result means there are no notes to read, and meetingScript then turns
 * to the transcript.
 */
#include <array>
#include <string_view>

#include "NelvaCore/Meetings/Records/MeetingExport.hpp"
#include "NelvaCore/ReadAloud/ReadAloudText.hpp"
#include "NelvaCore/Text/Unicode.hpp"

namespace nelva::ReadAloudText {

namespace {

bool endsASentence(std::string_view text) {
  // Compares the last grapheme and not the last byte, because the danda takes three bytes in
  // UTF-8.
  const std::string_view last = Unicode::lastGrapheme(text);
  return last == "\u0964" || last == "." || last == "?" || last == "!";
}

// Trimmed of whitespace, and closed with the terminator unless it already ends a sentence.
std::string sentence(std::string_view text, std::string_view terminator) {
  const std::string_view trimmed = Unicode::trimWhitespace(text);
  // A blank text stays empty instead of becoming a lone terminator, so that the final join can
  // drop it.
  if (trimmed.empty()) return {};
  std::string result(trimmed);
  if (!endsASentence(trimmed)) result += terminator;
  return result;
}

// The text without the dandas, points and spaces at either end, so that the action's extras
// follow its words directly.
std::string_view trimClosingMarks(std::string_view text) {
  const auto isMark = [](std::string_view c) { return c == "\u0964" || c == "." || c == " "; };
  while (!text.empty() && isMark(Unicode::firstGrapheme(text))) {
    text.remove_prefix(Unicode::firstGrapheme(text).size());
  }
  while (!text.empty() && isMark(Unicode::lastGrapheme(text))) {
    text.remove_suffix(Unicode::lastGrapheme(text).size());
  }
  return text;
}

}  // namespace

std::string notes(const MeetingRecord& record, std::optional<NotesLanguage> language) {
  const std::optional<MeetingNotes> current = record.currentNotes(language);
  if (!current) return {};
  // The section titles are the exports' headings: summary, decisions, actions, questions first.
  const MeetingExport::Headings& titles = MeetingExport::headings(current->language);
  const std::string_view terminator = current->language == NotesLanguage::bangla ? "\u0964" : ".";

  std::vector<std::string> lines;
  lines.push_back(sentence(record.title.empty() ? current->title : record.title, terminator));
  // The order must match the first four headings, because titles[s] is looked up by the same
  // index.
  const std::array<const std::vector<NoteItem>*, 4> sections{
      &current->summary, &current->decisions, &current->actions, &current->questions};
  for (std::size_t s = 0; s < sections.size(); ++s) {
    if (sections[s]->empty()) continue;
    lines.push_back(sentence(titles[s], terminator));
    for (const NoteItem& item : *sections[s]) {
      std::string text = record.resolvingSpeakers(item.text);
      if (item.kind == NoteKind::action) {
        std::vector<std::string> extras;
        if (item.owner) {
          // An owner who is a key in speakerNames is read by that name; another owner is read as
          // written.
          const auto named = record.speakerNames.find(*item.owner);
          extras.push_back(named != record.speakerNames.end() ? named->second : *item.owner);
        }
        if (item.due) extras.push_back(*item.due);
        if (!extras.empty()) {
          // "Send the draft." with owner "Finance" and due "Friday" becomes "Send the draft,
          // Finance, Friday"; sentence then puts the closing mark back. A question or exclamation
          // mark is not trimmed.
          std::string extended(trimClosingMarks(text));
          for (const std::string& extra : extras) extended += ", " + extra;
          text = std::move(extended);
        }
      }
      lines.push_back(sentence(text, terminator));
    }
  }

  std::string script;
  for (const std::string& line : lines) {
    if (line.empty()) continue;
    if (!script.empty()) script += '\n';
    script += line;
  }
  return script;
}

}  // namespace nelva::ReadAloudText
